// Leaks of libraries we do not own, kept out of the sanitizer runs of the
// test programs that link this object. The leak checker asks for this hook;
// elsewhere it is unused.
//
// fontconfig 2.14 loses a few bytes parsing its configuration, once per
// process; its frames carry no frame pointers, so only the module names it.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
