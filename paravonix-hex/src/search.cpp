// Next or previous run of differing bytes straight from the files, and the byte-pattern search.
#include <sys/stat.h>

#include <cstring>
#include <fmt/format.h>
#include <limits>

#include "byte_compare.hpp"
#include "paravonix/core/file_io.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/hex/hex.hpp"

namespace paravonix::hex {

namespace {

using core::CoreError;

// Reads both files in step through two fixed buffers. The caller must set max to the larger size
// before searching, since the forward walks stop there.
struct DiffReader {
  HexSide l, r;
  std::uint64_t max = 0;
  std::vector<std::uint8_t> bl = std::vector<std::uint8_t>(kChunkSize), br = std::vector<std::uint8_t>(kChunkSize);

  // Reads [a, b) of both sides; b - a may not exceed kChunkSize, the size of the buffers. The
  // returned chunk points into them, so the next read overwrites it. A side that is absent or ends
  // before a contributes zero bytes.
  CoreResult<detail::Chunk> read(std::uint64_t a, std::uint64_t b) {
    auto one = [&](const HexSide& s, std::vector<std::uint8_t>& buf) -> CoreResult<std::size_t> {
      if (s.fd() < 0 || s.size() <= a) return std::size_t{0};
      return read_full_buffer(s.fd(), buf.data(), static_cast<std::size_t>(std::min(b, s.size()) - a), a);
    };
    auto nl = one(l, bl);
    if (!nl) return std::unexpected(nl.error());
    auto nr = one(r, br);
    if (!nr) return std::unexpected(nr.error());
    return detail::Chunk{bl.data(), *nl, br.data(), *nr};
  }

  // Grows a differing position p to its whole run by looking for the nearest equal byte on each
  // side. With 10 to 14 differing and p = 12, it finds 9 below and 15 above and returns start 10,
  // length 5. Without an equal byte the run reaches 0 or max.
  CoreResult<HexDiffRange> widen(std::uint64_t p) {
    std::uint64_t start = 0;
    for (std::uint64_t q = p; q > 0;) {
      std::uint64_t a = q > kChunkSize ? q - kChunkSize : 0;
      auto c = read(a, q);
      if (!c) return std::unexpected(c.error());
      auto idx = detail::last_where(*c, static_cast<std::size_t>(q - a), false);
      if (idx >= 0) {
        start = a + static_cast<std::uint64_t>(idx) + 1;
        break;
      }
      q = a;
    }
    std::uint64_t end = max;
    for (std::uint64_t q = p + 1; q < max;) {
      std::uint64_t b = q + std::min<std::uint64_t>(kChunkSize, max - q);
      auto c = read(q, b);
      if (!c) return std::unexpected(c.error());
      std::size_t idx = detail::first_where(*c, 0, false);
      // A chunk shorter than asked means the files end here now, so the run ends with the last
      // byte read.
      if (idx < c->n() || c->n() < b - q) {
        end = q + idx;
        break;
      }
      q = b;
    }
    return HexDiffRange{start, end - start};
  }

  // First differing position at or after s.
  CoreResult<std::optional<std::uint64_t>> first_diff_from(std::uint64_t s) {
    while (s < max) {
      // Taking the minimum before adding keeps s + kChunkSize from passing max or wrapping.
      std::uint64_t b = s + std::min<std::uint64_t>(kChunkSize, max - s);
      auto c = read(s, b);
      if (!c) return std::unexpected(c.error());
      std::size_t idx = detail::first_where(*c, 0, true);
      if (idx < c->n()) return s + idx;
      s = b;
    }
    return std::nullopt;
  }

  // Highest differing position below t.
  CoreResult<std::optional<std::uint64_t>> last_diff_below(std::uint64_t t) {
    while (t > 0) {
      std::uint64_t a = t > kChunkSize ? t - kChunkSize : 0;
      auto c = read(a, t);
      if (!c) return std::unexpected(c.error());
      auto idx = detail::last_where(*c, static_cast<std::size_t>(t - a), true);
      if (idx >= 0) return a + static_cast<std::uint64_t>(idx);
      t = a;
    }
    return std::nullopt;
  }
};

}  // namespace

CoreResult<std::optional<HexDiffRange>> find_next_diff(const std::filesystem::path& left,
                                                       const std::filesystem::path& right,
                                                       std::optional<std::uint64_t> fromOffset, bool backward) {
  DiffReader d;
  auto l = HexSide::open(left);
  if (!l) return std::unexpected(l.error());
  auto r = HexSide::open(right);
  if (!r) return std::unexpected(r.error());
  d.l = std::move(*l);
  d.r = std::move(*r);
  d.max = std::max(d.l.size(), d.r.size());

  if (backward) {
    // The search looks strictly below t. From 12 inside a run of 10 to 14 it returns that same
    // run, while from 10 it goes on to the run before. A missing offset, or one at or past the
    // end, starts from the end.
    std::uint64_t t = fromOffset && *fromOffset < d.max ? *fromOffset : d.max;
    auto p = d.last_diff_below(t);
    if (!p) return std::unexpected(p.error());
    if (!*p) return std::optional<HexDiffRange>{};
    auto run = d.widen(**p);
    if (!run) return std::unexpected(run.error());
    return std::optional<HexDiffRange>{*run};
  }
  constexpr std::uint64_t kTop = std::numeric_limits<std::uint64_t>::max();
  while (true) {
    // At the highest value, adding one would wrap to 0 and restart the search at the top of the
    // file.
    std::uint64_t s = !fromOffset ? 0 : (*fromOffset == kTop ? kTop : *fromOffset + 1);
    auto p = d.first_diff_from(s);
    if (!p) return std::unexpected(p.error());
    if (!*p) return std::optional<HexDiffRange>{};
    auto run = d.widen(**p);
    if (!run) return std::unexpected(run.error());
    // The offset lay inside this run, so it is not the next one. Moving to the run's last byte
    // makes the second pass start right after it: from 12 in a run of 10 to 14, the offset becomes
    // 14 and the search resumes at 15.
    if (fromOffset && run->startOffset <= *fromOffset) {
      fromOffset = run->startOffset + run->length - 1;
      continue;
    }
    return std::optional<HexDiffRange>{*run};
  }
}

CoreResult<std::optional<std::uint64_t>> find_pattern(const std::filesystem::path& path,
                                                      const std::vector<std::uint8_t>& pattern,
                                                      std::uint64_t startOffset) {
  // An empty pattern gives no match rather than an error, before the path is even looked at.
  if (pattern.empty()) return std::optional<std::uint64_t>{};
  if (pattern.size() > kMaxPatternLen)
    return std::unexpected(CoreError::invalid_input(fmt::format("搜索字节模式不能超过 {0} 字节 / The search pattern may not exceed {0} bytes", kMaxPatternLen)));
  struct stat st {};
  // lstat does not follow a symbolic link, so a link is reported as not found, just as a folder
  // is. Other special files are turned away before the open, which could block on a pipe.
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode))
    return std::unexpected(CoreError::not_found(core::display_path(path)));
  if (!S_ISREG(st.st_mode))
    return std::unexpected(CoreError::invalid_input(core::not_regular_file_text(core::display_path(path))));
  auto side = HexSide::open(path);
  if (!side) return std::unexpected(side.error());
  if (side->fd() < 0) return std::unexpected(CoreError::not_found(core::display_path(path)));
  const std::uint64_t size = side->size();
  const std::size_t m = pattern.size();
  // The order matters: the subtraction is only reached when startOffset is below size, so it
  // cannot wrap.
  if (startOffset >= size || size - startOffset < m) return std::optional<std::uint64_t>{};

  const std::size_t c = m <= kChunkSize ? kChunkSize : m;
  // Room for one full read behind the m - 1 bytes carried over from the previous one. From here
  // on, buf[0] always stands for file offset f - k.
  std::vector<std::uint8_t> buf(c + m - 1);
  std::size_t k = 0;
  std::uint64_t f = startOffset;
  while (true) {
    auto got = read_full_buffer(side->fd(), buf.data() + k, c, f);
    if (!got) return std::unexpected(got.error());
    // The search ends when a read yields nothing, not at the size taken at opening.
    if (*got == 0) return std::optional<std::uint64_t>{};
    std::size_t v = k + *got;
    if (v >= m) {
      const void* hit = ::memmem(buf.data(), v, pattern.data(), m);
      // With m = 4 and a first read of 100 bytes from offset 0, f is 100 and k is 3, so a hit at
      // index 1 lies at offset 98.
      if (hit) return std::optional<std::uint64_t>{f - k + static_cast<std::uint64_t>(
                                                             static_cast<const std::uint8_t*>(hit) - buf.data())};
    }
    f += *got;
    if (m == 1) {
      k = 0;
    } else {
      // A match split between two reads has at most m - 1 bytes in the first, so keeping that many
      // loses none, and they are too few to hold a whole match again. After short reads v may be
      // smaller still, and then everything is kept.
      std::size_t keep = std::min(v, m - 1);
      // Source and destination can overlap when little was read, which rules out memcpy.
      std::memmove(buf.data(), buf.data() + v - keep, keep);
      k = keep;
    }
  }
}

}  // namespace paravonix::hex
