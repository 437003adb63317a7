// Stand-ins for the dynamic-loading calls of SQLite's Unix layer, for the fully static kiv.
// SQLite reaches them only through sqlite3_load_extension, which kiv never calls (extension
// loading stays off, SQLite's default). The static build links a copy of SQLite's archive
// whose references to dlopen, dlsym, dlclose and dlerror are renamed to these (see
// kiv/CMakeLists.txt): a static program cannot load shared objects reliably anyway, and the
// linker's warning about dlopen in a static program, which tells someone building kiv
// nothing useful, has no reference left to warn about. Each call fails the way the real ones
// fail when nothing can be loaded.

namespace {

char not_supported[] = "kiv is linked statically and loads no shared objects";
// Set by a failed call, cleared by the error query: each error is reported once.
thread_local bool failed = false;

}  // namespace

extern "C" {

void* kiv_no_dlopen(const char* /*file*/, int /*mode*/) {
  failed = true;
  return nullptr;
}

void* kiv_no_dlsym(void* /*handle*/, const char* /*name*/) {
  failed = true;
  return nullptr;
}

int kiv_no_dlclose(void* /*handle*/) {
  failed = true;
  return -1;
}

char* kiv_no_dlerror() {
  if (!failed) return nullptr;
  failed = false;
  return not_supported;
}

}  // extern "C"
