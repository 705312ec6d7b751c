// The public header as a strict C++ compiler sees it: the C test, built as
// C++98 and C++17 with warnings as errors.
#include "header_compiles.c"
