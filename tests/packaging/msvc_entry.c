/* The entry of a Visual C++ host linked without the C run-time: the use of
 * every export (header_compiles.c) linked against the import library in the
 * Microsoft toolchain's format. The run-time would define _fltused, which a
 * compiler of that toolchain asks for wherever floating point is used. */
int _fltused = 0;

int sdq_header_uses_every_export(void);

int __stdcall HostEntry(void) { return sdq_header_uses_every_export(); }
