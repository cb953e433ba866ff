// In-place byte patching: one positioned write per run of adjacent changes, flushed; a failed write or flush
// puts the old bytes and the old length back, and says so when that could not be done.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <limits>
#include <map>

#include "paravonix/core/paths.hpp"
#include "paravonix/core/virtual_path.hpp"
#include "paravonix/hex/hex.hpp"
#include "patch_hooks.hpp"

namespace paravonix::hex {

using core::CoreError;

namespace detail {
namespace {
PwriteFn g_pwrite = ::pwrite;
}
void set_pwrite_hook(PwriteFn fn) { g_pwrite = fn ? fn : ::pwrite; }
}  // namespace detail

namespace {

CoreError errno_error(int e) { return CoreError::io(std::error_code(e, std::system_category())); }

std::string_view trim_quotes(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// 0 on success, else the errno of the failure. A write that takes no bytes is a failure.
int write_all(int fd, const std::uint8_t* p, std::size_t len, std::uint64_t off) {
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = detail::g_pwrite(fd, p + done, len - done, static_cast<off_t>(off + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

struct Run {
  std::uint64_t start;
  std::vector<std::uint8_t> bytes;
};
struct Backup {
  std::uint64_t start;
  std::vector<std::uint8_t> bytes;
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

CoreResult<std::uint64_t> patch_file(const std::filesystem::path& path, const std::vector<HexBytePatch>& patches) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return std::unexpected(CoreError::not_found(core::display_path(path)));
  if (patches.empty()) return static_cast<std::uint64_t>(st.st_size);

  Fd f;
  f.fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (f.fd < 0) return std::unexpected(errno_error(errno));
  if (::fstat(f.fd, &st) != 0) return std::unexpected(errno_error(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(CoreError::not_found(core::display_path(path)));
  const std::uint64_t old_len = static_cast<std::uint64_t>(st.st_size);

  const std::uint64_t reach = old_len > std::numeric_limits<std::uint64_t>::max() - kMaxPatchReach
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : old_len + kMaxPatchReach;
  for (const auto& p : patches) {
    if (p.offset > reach)
      return std::unexpected(CoreError::invalid_input(
          fmt::format("补丁偏移 0x{:X} 超出文件末尾允许范围 (offset exceeds file length + 16 MB)", p.offset)));
  }

  std::map<std::uint64_t, std::uint8_t> changes;
  for (const auto& p : patches) changes[p.offset] = p.value;
  std::vector<Run> runs;
  for (const auto& [off, val] : changes) {
    if (!runs.empty() && runs.back().start + runs.back().bytes.size() == off) runs.back().bytes.push_back(val);
    else runs.push_back({off, {val}});
  }

  std::vector<Backup> backups;
  for (const auto& r : runs) {
    if (r.start >= old_len) continue;
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(old_len - r.start, r.bytes.size()));
    Backup b{r.start, std::vector<std::uint8_t>(n)};
    auto got = read_full_buffer(f.fd, b.bytes.data(), n, r.start);
    if (!got) return std::unexpected(got.error());
    b.bytes.resize(*got);
    backups.push_back(std::move(b));
  }

  int failure = 0;
  for (const auto& r : runs) {
    failure = write_all(f.fd, r.bytes.data(), r.bytes.size(), r.start);
    if (failure) break;
  }
  if (!failure) failure = sync_fd(f.fd);
  if (!failure) {
    if (::fstat(f.fd, &st) != 0) return std::unexpected(errno_error(errno));
    return static_cast<std::uint64_t>(st.st_size);
  }

  // Rollback: every step is tried; what was put back is then read and compared.
  for (const auto& b : backups) (void)write_all(f.fd, b.bytes.data(), b.bytes.size(), b.start);
  while (::ftruncate(f.fd, static_cast<off_t>(old_len)) != 0 && errno == EINTR) {
  }
  (void)sync_fd(f.fd);
  bool restored = ::fstat(f.fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == old_len;
  for (const auto& b : backups) {
    if (!restored) break;
    std::vector<std::uint8_t> now(b.bytes.size());
    auto got = read_full_buffer(f.fd, now.data(), now.size(), b.start);
    restored = got && *got == now.size() && now == b.bytes;
  }
  CoreError e = errno_error(failure);
  if (!restored) e.message += "；回滚未完成，文件可能已部分修改 / rollback incomplete, the file may be partly patched";
  return std::unexpected(std::move(e));
}

std::optional<std::filesystem::path> patch_target_path(std::string_view path) {
  auto p = core::resolve_user_path(path);
  if (!p) return std::nullopt;
  return *p;
}

CoreResult<std::uint64_t> patch_hex_file(std::string_view path, const std::vector<HexBytePatch>& patches) {
  std::string_view t = trim_quotes(path);
  if (core::parse_git_virtual_path(t) || core::parse_archive_virtual_path(t))
    return std::unexpected(CoreError::permission_denied(
        "无法直接修改只读 Git 历史版本或压缩包二进制文件 / Cannot patch read-only Git or archive blob"));
  auto p = core::resolve_user_path(path);
  if (!p) return std::unexpected(p.error());
  if (auto v = core::validate_user_path(*p); !v) return std::unexpected(v.error());
  return patch_file(*p, patches);
}

}  // namespace paravonix::hex
