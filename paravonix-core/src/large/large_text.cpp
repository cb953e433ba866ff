// One pass over a large file for its window offsets, then windows read by offset.
#include "paravonix/core/file_io.hpp"
#include "paravonix/core/large_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <tuple>

#include "paravonix/core/encoding.hpp"
#include "paravonix/core/file_kind.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/text_file.hpp"

namespace paravonix::core {
namespace {

constexpr std::size_t kReadBuffer = 262'144;

// Identifies a cached index. A changed size or modification time makes the old entry miss, and the
// window length is included because it moves the window offsets. The encoding is absent because
// only indexes with a detected encoding are cached.
struct Key {
  std::string path;
  std::uint64_t size;
  std::int64_t modified;
  std::uint64_t lines;
  bool operator==(const Key&) const = default;
};

// Entries run from oldest to newest insertion, and a hit does not move its entry. The mutex must
// be held for every access to the deque.
struct IndexCache {
  std::mutex m;
  std::deque<std::pair<Key, LargeTextIndex>> entries;
};
IndexCache& index_cache() {
  static IndexCache c;
  return c;
}

CoreError io_errno(int e) { return CoreError::io(std::error_code(e, std::system_category())); }

// A missing, empty or whitespace-only label means that the encoding is to be detected.
bool blank(const std::optional<std::string>& s) {
  if (!s) return true;
  return std::all_of(s->begin(), s->end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// Closes the descriptor on every return path. It must keep a single owner, since a copy would
// close the same descriptor twice.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Unit decides how line feeds are searched for, while Boundary decides where an overlong line may
// be cut. Multi-byte legacy encodings are scanned as single bytes but still need care when cut.
enum class Unit { byte, utf16le, utf16be };
enum class Boundary { any, utf8, utf16le, utf16be, legacy };

Boundary boundary_of(const Encoding& e) {
  // Encodings are recognised by address, so this relies on each accessor returning the same object
  // every time.
  if (&e == &utf8_encoding()) return Boundary::utf8;
  if (&e == &utf16le_encoding()) return Boundary::utf16le;
  if (&e == &utf16be_encoding()) return Boundary::utf16be;
  std::string_view n = encoding_canonical_name(e);
  if (n == "GBK" || n == "gb18030" || n == "Big5" || n == "EUC-JP" || n == "ISO-2022-JP" || n == "Shift_JIS" ||
      n == "EUC-KR")
    return Boundary::legacy;
  return Boundary::any;
}

// A cut at or before `cut` (and after `floor`) that splits no character.
std::uint64_t character_cut(int fd, std::uint64_t floor, std::uint64_t cut, Boundary b) {
  if (b == Boundary::any) return cut;
  char buf[65536];
  // Looks back at most 64 KiB and never before the floor, so the buffer always has room for the
  // range.
  const std::uint64_t from = std::max<std::uint64_t>(floor, cut >= sizeof buf ? cut - sizeof buf : 0);
  const std::size_t len = static_cast<std::size_t>(cut - from);
  ssize_t n = ::pread(fd, buf, len, static_cast<off_t>(from));
  if (n != static_cast<ssize_t>(len) || len == 0) return cut;
  auto at = [&](std::uint64_t pos) { return static_cast<unsigned char>(buf[pos - from]); };
  std::uint64_t c = cut;
  switch (b) {
    case Boundary::utf8: {
      char next;
      if (::pread(fd, &next, 1, static_cast<off_t>(cut)) == 1) {
        // back over continuation bytes until `cut` starts a character
        int steps = 0;
        unsigned char nb = static_cast<unsigned char>(next);
        // A UTF-8 character has at most four bytes, so three steps back reach its first byte. If a
        // three-byte character starts at cut - 1, the byte at the cut is a continuation byte and
        // one step back puts the whole character into the next window.
        while ((nb & 0xC0) == 0x80 && steps < 3 && c > from + 1) {
          --c;
          nb = at(c);
          ++steps;
        }
      }
      break;
    }
    case Boundary::utf16le:
    case Boundary::utf16be: {
      // Code units start at even file offsets, so an odd cut would split one.
      c -= c % 2;
      if (c >= from + 2) {
        unsigned hi = b == Boundary::utf16le ? at(c - 1) : at(c - 2);
        // A high surrogate just before the cut has its partner after it, so both move to the next
        // window.
        if (hi >= 0xD8 && hi <= 0xDB) c -= 2;  // keep a surrogate pair together
      }
      break;
    }
    case Boundary::legacy: {
      // after a byte that is no lead or trail byte in these encodings
      for (std::uint64_t p = cut; p > from; --p)
        if (at(p - 1) < 0x30) return p;
      break;
    }
    case Boundary::any: break;
  }
  // The result must lie past the floor; otherwise the caller's loop would produce an empty window
  // and make no progress.
  return c > floor ? c : cut;
}

std::string file_name_of(const std::filesystem::path& p) {
  auto name = p.filename();
  std::string s = name.native();
  if (s.empty() || !is_valid_utf8(s)) return {};
  return s;
}

}  // namespace

// Without a request a window has 2000 lines; a request is brought into range, so 50 becomes 200
// and 50000 becomes 10000.
std::uint64_t large_window_lines(std::optional<std::uint64_t> requested) {
  if (!requested) return 2000;
  return std::clamp<std::uint64_t>(*requested, 200, 10000);
}

// Builds the index in one pass: a sample from the head settles encoding and line ending, then each
// line end found goes to take_line, which decides where windows start. No line text is kept, only
// offsets and line numbers.
CoreResult<LargeTextIndex> open_large_text_file(const std::filesystem::path& path, std::uint64_t L,
                                                const std::optional<std::string>& encoding) {
  if (auto v = validate_user_path(path); !v) return std::unexpected(v.error());
  struct stat st;
  // The size and time from stat form the cache key, so a hit returns without opening the file.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(non_regular_file_error(path, errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(non_regular_file_error(path, 0));
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  const std::optional<std::int64_t> modified = modified_ms_of(st);
  const std::string shown = display_path(path);
  const Key key{shown, size, modified.value_or(0), L};
  const bool use_cache = blank(encoding);
  if (use_cache) {
    std::lock_guard lock(index_cache().m);
    for (const auto& [k, idx] : index_cache().entries)
      if (k == key) return idx;
  }

  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (f.fd < 0) return std::unexpected(io_errno(errno));
  struct stat fst;
  // The path may have been replaced since the stat above, so the opened file is checked again.
  if (::fstat(f.fd, &fst) != 0 || !S_ISREG(fst.st_mode)) return std::unexpected(non_regular_file_error(path, 0));

  std::string sample(static_cast<std::size_t>(std::min(size, kLargeSampleBytes)), '\0');
  ssize_t got = ::read(f.fd, sample.data(), sample.size());
  if (got < 0) return std::unexpected(io_errno(errno));
  sample.resize(static_cast<std::size_t>(got));

  LargeTextIndex index;
  LargeTextFileMeta& m = index.meta;
  m.isBinary = looks_binary(sample);
  DecodedText d = use_cache ? decode_text(sample, std::nullopt) : decode_text(sample, std::string_view(*encoding));
  m.encoding = d.encoding;
  m.hasBom = d.has_bom;
  m.lineEnding = size == 0 ? "LF" : std::string(line_ending_name(d.line_ending));
  const Encoding& enc = *parse_encoding_label(use_cache ? d.encoding : *encoding).encoding;
  const Boundary boundary = boundary_of(enc);
  const Unit unit = boundary == Boundary::utf16le ? Unit::utf16le : boundary == Boundary::utf16be ? Unit::utf16be : Unit::byte;

  // The first window exists even for an empty file, so totalWindows is at least 1 and callers may
  // subtract 1 from it.
  index.windowOffsets.push_back(0);
  index.windowStartLines.push_back(1);
  // lines counts finished lines in the whole file and window_lines those in the open window;
  // window_start and line_start are file offsets.
  std::uint64_t lines = 0, window_start = 0, window_lines = 0, line_start = 0;
  bool last_ended_lf = false;
  // Both vectors must grow together, since a window's offset and its first line number share one
  // index.
  auto close_at = [&](std::uint64_t pos, std::uint64_t start_line) {
    index.windowOffsets.push_back(pos);
    index.windowStartLines.push_back(start_line);
    window_start = pos;
    window_lines = 0;
  };
  // A whole line [line_start, end): windows close before a line that would pass 8 MiB, and only a
  // single line longer than that is cut, at a character boundary.
  auto take_line = [&](std::uint64_t end, bool lf) {
    const std::uint64_t len = end - line_start;
    // With 7 MiB already in the window, a 2 MiB line starts a new window instead of being split.
    if (window_lines > 0 && (line_start - window_start) + len > kLargeWindowBytes) close_at(line_start, lines + 1);
    // A 20 MiB line at the start of a file is cut near 8 and 16 MiB. Because lines is raised only
    // after the loop, all three windows report the same start line.
    while (end - window_start > kLargeWindowBytes) {
      std::uint64_t cut = character_cut(f.fd, window_start, window_start + kLargeWindowBytes, boundary);
      close_at(cut, lines + 1);
    }
    ++lines;
    ++window_lines;
    last_ended_lf = lf;
    // The test against size prevents an empty window after the last line.
    if ((window_lines >= L || end - window_start >= kLargeWindowBytes) && end < size) close_at(end, lines + 1);
    line_start = end;
  };

  // Reading the sample moved the file position, and the scan has to start at offset 0.
  if (::lseek(f.fd, 0, SEEK_SET) < 0) return std::unexpected(io_errno(errno));
  std::string buf(kReadBuffer, '\0');
  std::uint64_t pos = 0;  // file offset of buf[0]
  bool odd_pending = false;  // UTF-16: the chunk ended inside a code unit
  unsigned char pending_byte = 0;
  while (pos < size) {
    // Reading stops at the size seen by stat, so data appended during the scan stays out of the
    // index.
    ssize_t n = ::read(f.fd, buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(kReadBuffer, size - pos)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_errno(errno));
    }
    if (n == 0) break;
    const char* b = buf.data();
    const std::size_t len = static_cast<std::size_t>(n);
    if (unit == Unit::byte) {
      const char* p = b;
      const char* e = b + len;
      while (p < e) {
        const void* hit = std::memchr(p, '\n', static_cast<std::size_t>(e - p));
        if (!hit) break;
        const char* q = static_cast<const char*>(hit);
        // The line feed belongs to the line it ends, so the next line starts one byte later.
        take_line(pos + static_cast<std::uint64_t>(q - b) + 1, true);
        p = q + 1;
      }
    } else {
      // two-byte units from the start of the file
      std::size_t i = 0;
      // A read may return an odd number of bytes and split a code unit. The byte kept from the
      // last chunk is joined with the first one here; if they form a line feed, the line ends at
      // pos + 1.
      if (odd_pending) {
        unsigned char second = static_cast<unsigned char>(b[0]);
        unsigned unitv = unit == Unit::utf16le ? (unsigned(second) << 8 | pending_byte) : (unsigned(pending_byte) << 8 | second);
        if (unitv == 0x000A) take_line(pos + 1, true);
        // Skipping the byte just used keeps the pairs below aligned to the start of the file.
        i = 1;
        odd_pending = false;
      }
      for (; i + 1 < len; i += 2) {
        unsigned char x = static_cast<unsigned char>(b[i]), y = static_cast<unsigned char>(b[i + 1]);
        bool lf = unit == Unit::utf16le ? (x == 0x0A && y == 0) : (x == 0 && y == 0x0A);
        if (lf) take_line(pos + i + 2, true);
      }
      if (i < len) {
        odd_pending = true;
        pending_byte = static_cast<unsigned char>(b[i]);
      }
    }
    pos += len;
  }
  // The text after the last line feed is a line too, though nothing ends it.
  if (pos > line_start) take_line(pos, false);
  const std::uint64_t real_size = pos;

  m.path = shown;
  m.fileName = file_name_of(path);
  m.byteSize = size;
  // A final line feed opens one more, empty line, as in count_lf_lines: "a\nb\n" has three lines
  // and "a\nb" has two.
  m.totalLines = lines + (real_size > 0 && last_ended_lf ? 1 : 0);
  m.totalWindows = index.windowOffsets.size();
  m.linesPerWindow = L;
  m.language = detect_language(shown);
  m.modifiedMs = modified;

  if (use_cache) {
    std::lock_guard lock(index_cache().m);
    auto& q = index_cache().entries;
    // The lock is not held during the scan, so another thread may have stored the same key
    // meanwhile; removing it first keeps one entry per key.
    for (auto it = q.begin(); it != q.end(); ++it) {
      if (it->first == key) {
        q.erase(it);
        break;
      }
    }
    // Makes room by dropping the entry that was inserted first.
    if (q.size() >= kLargeIndexCacheSize) q.pop_front();
    q.emplace_back(key, index);
  }
  return index;
}

// A window runs from its own offset to the next one, or to the file size for the last. An index
// past the end gives an empty string and no error, which lets a shorter file be paired with a
// longer one.
CoreResult<std::string> read_large_text_window_bytes(const std::filesystem::path& path, const LargeTextIndex& index,
                                                     std::uint64_t i) {
  if (i >= index.windowOffsets.size()) return std::string();
  const std::uint64_t start = index.windowOffsets[i];
  const std::uint64_t end = i + 1 < index.windowOffsets.size() ? index.windowOffsets[i + 1] : index.meta.byteSize;
  if (start >= end) return std::string();
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (f.fd < 0) return std::unexpected(io_errno(errno));
  const std::size_t want = static_cast<std::size_t>(std::min(end - start, kLargeWindowBytes));
  std::string out(want, '\0');
  std::size_t got = 0;
  // pread may return fewer bytes than asked for, so it repeats until the window is full. If the
  // file has shrunk since it was indexed, the result is shorter.
  while (got < want) {
    ssize_t n = ::pread(f.fd, out.data() + got, want - got, static_cast<off_t>(start + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_errno(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  out.resize(got);
  return out;
}

// Pairs windows by number, not by content. Byte limits can close windows early on one side, so the
// two start lines may differ and are returned separately.
CoreResult<LargeTextWindowPair> read_large_text_window(std::string_view left_path, std::string_view right_path,
                                                       std::uint64_t window_index,
                                                       std::optional<std::uint64_t> lines_per_window,
                                                       const std::optional<std::string>& left_encoding,
                                                       const std::optional<std::string>& right_encoding) {
  auto lp = resolve_user_path(left_path);
  if (!lp) return std::unexpected(lp.error());
  auto rp = resolve_user_path(right_path);
  if (!rp) return std::unexpected(rp.error());
  const std::uint64_t L = large_window_lines(lines_per_window);
  auto li = open_large_text_file(*lp, L, left_encoding);
  if (!li) return std::unexpected(li.error());
  auto ri = open_large_text_file(*rp, L, right_encoding);
  if (!ri) return std::unexpected(ri.error());
  LargeTextWindowPair out;
  const std::uint64_t W = std::max(li->meta.totalWindows, ri->meta.totalWindows);
  // A number past the end gives the last window: with 5 windows, 99 becomes 4.
  const std::uint64_t i = std::min(window_index, W - 1);
  auto side = [&](const std::filesystem::path& p, const LargeTextIndex& idx, const std::optional<std::string>& enc,
                  std::string& content, std::uint64_t& start_line, bool& more) -> CoreResult<void> {
    auto bytes = read_large_text_window_bytes(p, idx, i);
    if (!bytes) return std::unexpected(bytes.error());
    // The encoding comes from the index because a later window has no byte order mark and could be
    // detected differently on its own.
    std::string label = blank(enc) ? idx.meta.encoding : *enc;
    content = decode_text(std::string_view(*bytes), std::string_view(label)).content;
    more = i + 1 < idx.meta.totalWindows;
    // When more follows, the final line feed would show up as an extra empty line that really
    // begins the next window. The last window keeps its line feed, in agreement with totalLines.
    if (more && !content.empty() && content.back() == '\n') content.pop_back();
    // Past this side's last window there is no recorded line, so a nominal one is computed: window
    // 3 with 2000 lines each gives 6001.
    start_line = i < idx.windowStartLines.size() ? idx.windowStartLines[i] : i * L + 1;
    return {};
  };
  if (auto r = side(*lp, *li, left_encoding, out.leftContent, out.leftStartLine, out.hasMoreLeft); !r)
    return std::unexpected(r.error());
  if (auto r = side(*rp, *ri, right_encoding, out.rightContent, out.rightStartLine, out.hasMoreRight); !r)
    return std::unexpected(r.error());
  // The metadata is moved out only now because side reads it for both files.
  out.leftMeta = std::move(li->meta);
  out.rightMeta = std::move(ri->meta);
  out.windowIndex = i;
  out.totalWindows = W;
  out.linesPerWindow = L;
  return out;
}

// Compares raw window bytes without decoding, so a difference in encoding or line endings alone
// also counts. The search begins after from_window, and an empty optional means no later window
// differs.
CoreResult<std::optional<std::uint64_t>> find_next_large_text_diff_window(std::string_view left_path,
                                                                          std::string_view right_path,
                                                                          std::uint64_t from_window,
                                                                          std::optional<std::uint64_t> lines_per_window) {
  auto lp = resolve_user_path(left_path);
  if (!lp) return std::unexpected(lp.error());
  auto rp = resolve_user_path(right_path);
  if (!rp) return std::unexpected(rp.error());
  const std::uint64_t L = large_window_lines(lines_per_window);
  auto li = open_large_text_file(*lp, L, std::nullopt);
  if (!li) return std::unexpected(li.error());
  auto ri = open_large_text_file(*rp, L, std::nullopt);
  if (!ri) return std::unexpected(ri.error());
  const std::uint64_t W = std::max(li->meta.totalWindows, ri->meta.totalWindows);
  // Adding 1 to the largest value would wrap to 0 and restart the search at the first window.
  if (from_window == UINT64_MAX) return std::optional<std::uint64_t>{};
  for (std::uint64_t i = from_window + 1; i < W; ++i) {
    auto a = read_large_text_window_bytes(*lp, *li, i);
    if (!a) return std::unexpected(a.error());
    auto b = read_large_text_window_bytes(*rp, *ri, i);
    if (!b) return std::unexpected(b.error());
    // Where one file has run out of windows its side is empty, so the other file's extra window
    // counts as different.
    if (*a != *b) return std::optional<std::uint64_t>{i};
  }
  return std::optional<std::uint64_t>{};
}

}  // namespace paravonix::core
