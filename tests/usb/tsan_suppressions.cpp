// ThreadSanitizer's suppressions for the usbfs scenarios, built into their executable. GLib,
// umockdev and libusb come uninstrumented from Debian: ThreadSanitizer sees their locks (it
// intercepts pthread) but not all of their accesses, so it reports races between their own
// threads, the testbed's worker and libusb's event and hot-plug threads, that their own locks
// order. Only reports whose racing frame lies inside those libraries are suppressed; a race in
// the library, the backend or the fixture is still reported.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name ThreadSanitizer looks for.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libglib-2.0.so\n"
         "race:libgobject-2.0.so\n"
         "race:libumockdev.so\n"
         "race:libusb-1.0.so\n";
}
