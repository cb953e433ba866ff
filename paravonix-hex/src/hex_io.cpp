// Opening one side of a hex compare, positioned reads, and the path preparation of the commands.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>

#include "paravonix/core/file_io.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/virtual_path.hpp"
#include "paravonix/hex/hex.hpp"
#include "undo_journal.hpp"

namespace paravonix::hex {

using core::CoreError;

namespace {
CoreError errno_error(int e) { return CoreError::io(std::error_code(e, std::system_category())); }

std::string_view trim_blanks(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}
}  // namespace

HexSide::~HexSide() {
  if (fd_ >= 0) ::close(fd_);
}
HexSide::HexSide(HexSide&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }
HexSide& HexSide::operator=(HexSide&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    size_ = o.size_;
    o.fd_ = -1;
  }
  return *this;
}

CoreResult<HexSide> HexSide::open(const std::filesystem::path& path) {
  HexSide s;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return s;
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode)) return s;
  // A FIFO, socket or device has no bytes to compare: /dev/zero read as empty would pass for an empty file.
  if (!S_ISREG(st.st_mode))
    return std::unexpected(CoreError::invalid_input(core::not_regular_file_text(core::display_path(path))));
  // A patch killed half-way is rolled back before anything is read.
  (void)detail::recover_patch_journal(path);
  // O_NOFOLLOW and O_NONBLOCK: a path swapped for a link or a FIFO after the check is refused, not waited on.
  // The errors of opening name the file: the compare reads two.
  const auto failure = [&](int e) {
    return CoreError::io(fmt::format("{}: {}", core::display_path(path),
                                     CoreError::io_message(std::error_code(e, std::system_category()))));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::unexpected(failure(errno));
  s.fd_ = fd;
  if (::fstat(fd, &st) != 0) return std::unexpected(failure(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(failure(EINVAL));
  s.size_ = static_cast<std::uint64_t>(st.st_size);
  return s;
}

CoreResult<std::size_t> read_full_buffer(int fd, std::uint8_t* buf, std::size_t len, std::uint64_t offset) {
  std::size_t got = 0;
  while (got < len) {
    ssize_t n = ::pread(fd, buf + got, len - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

CoreResult<FileRange> read_file_range(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t max) {
  auto side = HexSide::open(path);
  if (!side) return std::unexpected(side.error());
  FileRange out;
  out.size = side->size();
  if (side->fd() < 0 || offset >= out.size) return out;
  std::uint64_t n = std::min(out.size - offset, max);
  out.bytes.resize(n);
  auto got = read_full_buffer(side->fd(), out.bytes.data(), n, offset);
  if (!got) return std::unexpected(got.error());
  out.bytes.resize(*got);
  return out;
}

CoreResult<HexLocalPath> prepare_hex_path(std::string_view path) {
  if (trim_blanks(path).starts_with("remote://"))
    return std::unexpected(CoreError::invalid_input(
        fmt::format("十六进制对比不支持远程路径 / Remote paths are not supported in hex compare: {}", path)));
  auto m = core::materialize_virtual_path(path, true);
  if (!m) return std::unexpected(m.error());
  return HexLocalPath{m->path, m->blob};
}

CoreResult<std::pair<HexLocalPath, HexLocalPath>> prepare_hex_paths(std::string_view left, std::string_view right) {
  auto l = prepare_hex_path(left);
  if (!l) return std::unexpected(l.error());
  auto r = prepare_hex_path(right);
  if (!r) return std::unexpected(r.error());
  if (auto v = core::validate_user_path(l->path); !v) return std::unexpected(v.error());
  if (auto v = core::validate_user_path(r->path); !v) return std::unexpected(v.error());
  return std::pair{std::move(*l), std::move(*r)};
}

CoreResult<HexPageResult> read_hex_page(std::string_view left, std::string_view right, std::uint64_t offset,
                                        std::uint64_t pageSize) {
  auto paths = prepare_hex_paths(left, right);
  if (!paths) return std::unexpected(paths.error());
  HexPageResult out;
  out.offset = offset;
  out.pageSize = std::clamp(pageSize, kMinPageSize, kMaxPageSize);
  auto l = read_file_range(paths->first.path, offset, out.pageSize);
  if (!l) return std::unexpected(l.error());
  auto r = read_file_range(paths->second.path, offset, out.pageSize);
  if (!r) return std::unexpected(r.error());
  out.leftSize = l->size;
  out.rightSize = r->size;
  out.leftBytes = std::move(l->bytes);
  out.rightBytes = std::move(r->bytes);
  return out;
}

CoreResult<HexDualSlice> read_hex_dual_slice(std::string_view left, std::uint64_t leftOffset, std::uint64_t leftLen,
                                             std::string_view right, std::uint64_t rightOffset,
                                             std::uint64_t rightLen) {
  auto paths = prepare_hex_paths(left, right);
  if (!paths) return std::unexpected(paths.error());
  HexDualSlice out;
  out.leftOffset = leftOffset;
  out.rightOffset = rightOffset;
  auto one = [](const std::filesystem::path& p, std::uint64_t off, std::uint64_t len) -> CoreResult<FileRange> {
    len = std::min(len, kMaxPageSize);
    if (len > 0) return read_file_range(p, off, len);
    auto side = HexSide::open(p);
    if (!side) return std::unexpected(side.error());
    return FileRange{side->size(), {}};
  };
  auto l = one(paths->first.path, leftOffset, leftLen);
  if (!l) return std::unexpected(l.error());
  auto r = one(paths->second.path, rightOffset, rightLen);
  if (!r) return std::unexpected(r.error());
  out.leftSize = l->size;
  out.rightSize = r->size;
  out.leftBytes = std::move(l->bytes);
  out.rightBytes = std::move(r->bytes);
  return out;
}

CoreResult<HexScanSummary> scan_hex_diff(std::string_view left, std::string_view right) {
  auto l = prepare_hex_path(left);
  if (!l) return std::unexpected(l.error());
  auto r = prepare_hex_path(right);
  if (!r) return std::unexpected(r.error());
  return scan_byte_differences(l->path, r->path);
}

CoreResult<HexAlignedScan> scan_hex_aligned(std::string_view left, std::string_view right,
                                            const std::optional<HexResyncOptions>& options) {
  auto paths = prepare_hex_paths(left, right);
  if (!paths) return std::unexpected(paths.error());
  return scan_aligned(paths->first.path, paths->second.path, options);
}

CoreResult<std::optional<HexDiffRange>> find_next_hex_diff(std::string_view left, std::string_view right,
                                                           std::optional<std::uint64_t> fromOffset, bool backward) {
  auto paths = prepare_hex_paths(left, right);
  if (!paths) return std::unexpected(paths.error());
  return find_next_diff(paths->first.path, paths->second.path, fromOffset, backward);
}

CoreResult<std::optional<std::uint64_t>> find_hex_pattern(std::string_view path,
                                                          const std::vector<std::uint8_t>& pattern,
                                                          std::uint64_t startOffset) {
  auto p = prepare_hex_path(path);
  if (!p) return std::unexpected(p.error());
  if (auto v = core::validate_user_path(p->path); !v) return std::unexpected(v.error());
  return find_pattern(p->path, pattern, startOffset);
}

}  // namespace paravonix::hex
