#pragma once
// A scratch folder of the fuzzing process in $TMPDIR, for readers that take a path: "pv-fuzz-<pid>", removed when
// the process exits normally. A run that dies (a finding, a timeout) cannot clean up, so the first use also
// removes the folders of processes that are gone.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace paravonix::fuzz {

namespace scratch_detail {

inline constexpr std::string_view kPrefix = "pv-fuzz-";

inline void remove_orphans(const std::filesystem::path& tmp) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kPrefix)) continue;
    const std::string digits = name.substr(kPrefix.size());
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 9) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    std::error_code ignored;
    std::filesystem::remove_all(it->path(), ignored);
  }
}

struct Folder {
  std::filesystem::path path;
  Folder() {
    std::error_code ec;
    const auto tmp = std::filesystem::temp_directory_path(ec);
    if (ec) std::abort();
    remove_orphans(tmp);
    path = tmp / (std::string(kPrefix) + std::to_string(::getpid()));
    std::filesystem::remove_all(path, ec);
    if (!std::filesystem::create_directory(path, ec) || ec) std::abort();
  }
  ~Folder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

}  // namespace scratch_detail

inline const std::filesystem::path& scratch_dir() {
  static const scratch_detail::Folder folder;
  return folder.path;
}

// Writes the bytes to <scratch>/<name> (replacing it) and gives its path.
inline std::filesystem::path scratch_file(std::string_view name, const void* data, std::size_t size) {
  const auto p = scratch_dir() / name;
  FILE* f = std::fopen(p.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return p;
}

// `bytes` as the whole file at `p` (folders made), written beside it and renamed in, as the program's own writes are.
inline void put_file(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::filesystem::rename(scratch_file("put.tmp", bytes.data(), bytes.size()), p);
}

}  // namespace paravonix::fuzz
