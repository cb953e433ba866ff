#pragma once
// A scratch folder for the targets that must go through real files (the file-level table loader and the
// cell-edit saver): one per process in $TMPDIR, removed when the process exits.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace paravonix::fuzz {

class ScratchDir {
 public:
  static const std::filesystem::path& path() {
    static ScratchDir d;
    return d.dir_;
  }
  static std::filesystem::path write(const std::string& name, std::string_view bytes) {
    auto p = path() / name;
    std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }

 private:
  ScratchDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/paravonix-fuzz-table-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir_ = tmpl;
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
};

}  // namespace paravonix::fuzz
