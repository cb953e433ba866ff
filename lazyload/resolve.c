// The slow path of a lazily loaded library's entry points: the first call of each opens the library (once) and
// looks the function up; later calls jump straight to it.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>

__attribute__((visibility("hidden"))) void* paravonix_lazy_resolve(const char* soname, void** handle, void** slots,
                                                                    const char* names, const unsigned* offsets,
                                                                    unsigned index) {
  void* h = __atomic_load_n(handle, __ATOMIC_ACQUIRE);
  if (!h) {
    // Opened by name, as the program's own link would have: a second open of the same name is the same library.
    h = dlopen(soname, RTLD_LAZY | RTLD_LOCAL);
    if (!h) {
      fprintf(stderr, "Paravonix: cannot load %s: %s\n", soname, dlerror());
      abort();
    }
    __atomic_store_n(handle, h, __ATOMIC_RELEASE);
  }
  void* f = dlsym(h, names + offsets[index]);
  if (!f) {
    fprintf(stderr, "Paravonix: %s has no %s\n", soname, names + offsets[index]);
    abort();
  }
  __atomic_store_n(&slots[index], f, __ATOMIC_RELEASE);
  return f;
}
