// Leaks of libraries we do not own, kept out of the sanitizer runs of the
// dialog tests: fontconfig keeps its configuration for the life of the
// process, and glib (under Qt) per-thread data only its thread-local slots
// reach.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libglib-2.0.so\n";
}

// The leak checker's walk of dynamic thread-local storage crashes on the
// slots Qt's libraries leave in the process (the checker's own fault, not a
// leak): scan the threads' stacks and registers without it.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
