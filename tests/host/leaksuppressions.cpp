// fontconfig keeps a cache allocation for the life of the process on purpose;
// the leak checker of the sanitizer build would otherwise fail every test
// that measures text. glib (under Qt) keeps per-thread data that only its
// thread-local slots reach, and so does the C library its dlerror text.
// A library opened while a field's script runs on its own stack: the
// loader's allocation under _dlerror_run shows only as far as
// _dl_map_object_deps, where the leak checker's unwinder stops.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libglib-2.0.so\nleak:_dlerror_run\nleak:_dl_map_object_deps\n";
}

// The leak checker's walk of dynamic thread-local storage crashes on the
// slots Qt's libraries leave in this process (the checker's own fault, not a
// leak): scan the threads' stacks and registers without it.
extern "C" const char* __lsan_default_options() { return "use_tls=0"; }
