// fontconfig keeps a cache allocation for the life of the process on purpose;
// the leak checker of the sanitizer build would otherwise fail every test
// that measures text.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
