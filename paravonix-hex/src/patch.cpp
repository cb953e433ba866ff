// In-place byte patching: one positioned write per run of adjacent changes, flushed; a failed write or flush
// puts the old bytes and the old length back, and says so when that could not be done. The old bytes are
// also kept in an undo journal beside the file while the runs are written, so that a killed patch is rolled
// back at the next open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>
#include <limits>
#include <algorithm>

#include "paravonix/core/file_io.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/virtual_path.hpp"
#include "paravonix/hex/hex.hpp"
#include "patch_hooks.hpp"
#include "undo_journal.hpp"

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

int sync_fd(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

// A run's new bytes and the old ones it overwrites (below the old length), as slices of two shared buffers.
struct Run {
  std::uint64_t start;
  std::size_t at, len;
  std::size_t oldAt, oldLen;
};

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

constexpr const char* kBusy = "此文件的另一个补丁正在写入 / Another patch of this file is in progress";
constexpr const char* kNoJournal = "无法写入撤销日志 / Cannot write the undo journal: {}";
constexpr const char* kNoRecovery = "无法回滚上次中断的补丁 / Cannot roll back an interrupted patch: {}";

CoreResult<std::uint64_t> patch_file(const std::filesystem::path& path, const std::vector<HexBytePatch>& patches) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))
    return std::unexpected(CoreError::not_found(core::display_path(path)));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(CoreError::invalid_input(core::not_regular_file_text(core::display_path(path))));
  if (patches.empty()) return static_cast<std::uint64_t>(st.st_size);

  // The file and its journal are reached through one folder descriptor.
  std::filesystem::path dirPath = path.parent_path();
  if (dirPath.empty()) dirPath = ".";
  const std::string name = path.filename().string();
  Fd dir;
  dir.fd = ::open(dirPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that may be searched but not listed still takes the journal.
  if (dir.fd < 0 && errno == EACCES) dir.fd = ::open(dirPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd < 0) return std::unexpected(errno_error(errno));
  std::string why;
  switch (detail::recover_patch_journal(dir.fd, name, &why)) {
    case detail::Recovery::busy: return std::unexpected(CoreError::io(kBusy));
    case detail::Recovery::failed: return std::unexpected(CoreError::io(fmt::format(kNoRecovery, why)));
    default: break;
  }

  Fd f;
  f.fd = ::openat(dir.fd, name.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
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
          fmt::format("补丁偏移 0x{0:X} 超出文件末尾允许范围 / Patch offset 0x{0:X} exceeds the file length + 16 MB", p.offset)));
  }

  // The change map, later entries winning, as runs over one byte buffer: no allocation per run.
  std::vector<std::pair<std::uint64_t, std::uint8_t>> changes;
  changes.reserve(patches.size());
  for (const auto& p : patches) changes.emplace_back(p.offset, p.value);
  std::stable_sort(changes.begin(), changes.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<Run> runs;
  std::vector<std::uint8_t> newBytes;
  newBytes.reserve(changes.size());
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (i + 1 < changes.size() && changes[i + 1].first == changes[i].first) continue;
    const std::uint64_t off = changes[i].first;
    if (!runs.empty() && runs.back().start + runs.back().len == off) ++runs.back().len;
    else runs.push_back({off, newBytes.size(), 1, 0, 0});
    newBytes.push_back(changes[i].second);
  }
  changes = {};
  if (newBytes.size() > kMaxPatchBytes)
    return std::unexpected(CoreError::invalid_input(fmt::format(
        "补丁修改的字节数 {0} 超过上限 {1} / The patch changes {0} bytes, more than the limit of {1}", newBytes.size(),
        kMaxPatchBytes)));

  // Backups, read a window of nearby runs at a time: a million scattered one-byte runs cost a few reads.
  constexpr std::uint64_t kWindow = 1 << 20;
  std::vector<std::uint8_t> oldBytes, window;
  for (std::size_t i = 0; i < runs.size() && runs[i].start < old_len;) {
    const std::uint64_t from = runs[i].start;
    std::size_t k = i;
    std::uint64_t to = from;
    while (k < runs.size() && runs[k].start < old_len && (k == i || runs[k].start + runs[k].len - from <= kWindow)) {
      to = std::min(old_len, runs[k].start + runs[k].len);
      ++k;
    }
    window.resize(static_cast<std::size_t>(to - from));
    auto got = read_full_buffer(f.fd, window.data(), window.size(), from);
    if (!got) return std::unexpected(got.error());
    for (std::size_t r = i; r < k; ++r) {
      const std::uint64_t at = runs[r].start - from;
      const std::uint64_t n = std::min<std::uint64_t>(runs[r].len, old_len - runs[r].start);
      const std::uint64_t have = *got > at ? std::min<std::uint64_t>(n, *got - at) : 0;
      runs[r].oldAt = oldBytes.size();
      runs[r].oldLen = static_cast<std::size_t>(have);
      oldBytes.insert(oldBytes.end(), window.begin() + static_cast<std::ptrdiff_t>(at),
                      window.begin() + static_cast<std::ptrdiff_t>(at + have));
    }
    i = k;
  }
  window = {};

  std::vector<detail::JournalRun> jruns;
  jruns.reserve(runs.size());
  for (const auto& r : runs)
    jruns.push_back({r.start, newBytes.data() + r.at, r.len, oldBytes.data() + r.oldAt, r.oldLen});
  auto journal = detail::Journal::write(dir.fd, name, st, old_len, jruns);
  if (!journal) return std::unexpected(CoreError::io(fmt::format(kNoJournal, journal.error().message)));
  jruns = {};

  std::vector<detail::Piece> pieces;
  pieces.reserve(runs.size());
  for (const auto& r : runs) pieces.push_back({r.start, newBytes.data() + r.at, r.len});
  int failure = detail::write_pieces(f.fd, pieces, old_len, detail::g_pwrite);
  if (!failure) failure = sync_fd(f.fd);
  if (!failure) {
    journal->remove();
    if (::fstat(f.fd, &st) != 0) return std::unexpected(errno_error(errno));
    return static_cast<std::uint64_t>(st.st_size);
  }

  // Rollback: every step is tried; what was put back is then read and compared.
  pieces.clear();
  for (const auto& r : runs)
    if (r.oldLen > 0) pieces.push_back({r.start, oldBytes.data() + r.oldAt, r.oldLen});
  (void)detail::write_pieces(f.fd, pieces, old_len, detail::g_pwrite, true);
  while (::ftruncate(f.fd, static_cast<off_t>(old_len)) != 0 && errno == EINTR) {
  }
  (void)sync_fd(f.fd);
  bool restored = ::fstat(f.fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == old_len;
  std::vector<std::uint8_t> now;
  for (const auto& r : runs) {
    if (!restored) break;
    if (r.oldLen == 0) continue;
    now.resize(r.oldLen);
    auto got = read_full_buffer(f.fd, now.data(), now.size(), r.start);
    restored = got && *got == now.size() && std::equal(now.begin(), now.end(), oldBytes.begin() + static_cast<std::ptrdiff_t>(r.oldAt));
  }
  // An incomplete rollback keeps the journal: the next open tries again.
  if (restored) journal->remove();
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
