// The program's side of the window module: a window start loads it from the program's own folder.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "lib/setup.hpp"
#include "shell/desktop_shell.hpp"

namespace paravonix::app {

int run_desktop_app(AssetTable assets, std::optional<CliLaunchArgs> launch, bool automation) {
  using Entry = int (*)(const AssetTable*, const std::optional<CliLaunchArgs>*, bool);
  const auto exe = current_executable_path();
  if (!exe) {
    std::fprintf(stderr, "Paravonix: cannot find the program's own folder\n");
    return 1;
  }
  const std::filesystem::path module = exe->parent_path() / "paravonix-desktop.so";
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::fprintf(stderr, "Paravonix: cannot load the window module: %s\n", ::dlerror());
    return 1;
  }
  auto entry = reinterpret_cast<Entry>(::dlsym(handle, "paravonix_desktop_main"));
  if (!entry) {
    std::fprintf(stderr, "Paravonix: the window module %s has no entry\n", module.c_str());
    return 1;
  }
  // The module stays loaded until the process ends: GTK and WebKit cannot be unloaded.
  return entry(&assets, &launch, automation);
}

}  // namespace paravonix::app
