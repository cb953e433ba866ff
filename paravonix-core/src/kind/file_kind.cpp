// Session-kind detection from the paths alone, and the shared file-kind tests.
#include "paravonix/core/file_kind.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

#include "paravonix/core/encoding.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/text_document.hpp"
#include "paravonix/core/virtual_path.hpp"
#include "util/ascii.hpp"

namespace paravonix::core {
namespace {

// The match is exact, so the value must already be lower case; an empty extension matches none of
// the lists below.
template <std::size_t N>
bool in_list(const std::array<std::string_view, N>& list, std::string_view v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

constexpr std::array<std::string_view, 9> kPictures = {"png", "jpg", "jpeg", "webp", "gif", "bmp", "ico", "tif", "tiff"};
constexpr std::array<std::string_view, 6> kTables = {"csv", "tsv", "xlsx", "xls", "xlsm", "ods"};
constexpr std::array<std::string_view, 18> kDocuments = {"docx", "docm", "dotx", "dotm", "doc",  "dot",
                                                         "odt",  "ott",  "rtf",  "pdf",  "pptx", "pptm",
                                                         "potx", "ppt",  "pps",  "pot",  "odp",  "otp"};
constexpr std::array<std::string_view, 24> kBinary = {"exe", "dll", "so",  "dylib", "bin", "dat",  "o",      "obj",
                                                      "a",   "lib", "wasm", "class", "pyc", "mp3", "mp4",    "mkv",
                                                      "wav", "flac", "sqlite", "db", "tar", "gz",  "7z",     "rar"};

// stat follows symbolic links, so a link to a directory counts as one; a path that cannot be
// examined counts as no directory.
bool is_dir(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool folder_like(const std::filesystem::path& p) { return is_dir(p) || is_archive_path(p) || is_snapshot_path(p); }

// A file whose head cannot be read counts as not binary, which lets detection fall through to
// text.
bool sniff_binary(const std::filesystem::path& p) {
  auto head = read_file_head(p);
  return head && looks_binary(*head);
}

// The last component after the last "/" (the Linux path syntax).
std::string_view last_component(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

namespace {

std::uint64_t count_lf(const char* p, std::size_t n) {
  // eight bytes at a time: a zero byte of (word ^ LF-pattern) is one LF
  std::uint64_t count = 0;
  std::size_t i = 0;
  constexpr std::uint64_t kLf = 0x0A0A0A0A0A0A0A0AULL, kLow = 0x7F7F7F7F7F7F7F7FULL;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    std::uint64_t x = w ^ kLf;
    // Adding 0x7F to the low seven bits of a byte sets its top bit unless they are all zero, and
    // or-ing x covers a byte whose only set bit is the top one. The sum is at most 0xFE, so
    // nothing carries into the next byte. Only the bytes that were LF end with a clear top bit.
    std::uint64_t t = ((x & kLow) + kLow) | x;
    // Each LF byte becomes a 1, and the multiplication adds all eight into the top byte; the sum
    // is at most 8, so it cannot overflow.
    count += (((~t & ~kLow) >> 7) * 0x0101010101010101ULL) >> 56;
  }
  for (; i < n; ++i) count += p[i] == '\n';
  return count;
}

}  // namespace

// Counts the LFs plus one, so "a\n" has two lines, the second one empty, while an empty text has
// none.
std::uint64_t count_lf_lines(std::string_view text) {
  if (text.empty()) return 0;
  constexpr std::size_t kPiece = 8u << 20;
  if (text.size() < 2 * kPiece) return count_lf(text.data(), text.size()) + 1;
  // Large texts are counted in pieces on several threads.
  const std::size_t pieces = (text.size() + kPiece - 1) / kPiece;
  std::atomic<std::uint64_t> total{0};
  // Isolation keeps this thread, while it waits for the pieces, from picking up unrelated outer
  // tasks that could re-enter the caller's code.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t(0), pieces, [&](std::size_t k) {
      const std::size_t from = k * kPiece;
      // Relaxed order is enough because only the sum matters and parallel_for returns after all
      // pieces are done. The minimum shortens the last piece to what is left.
      total.fetch_add(count_lf(text.data() + from, std::min(kPiece, text.size() - from)), std::memory_order_relaxed);
    });
  });
  return total.load() + 1;
}

// Maps a name to its document family, so "report.DOCM" gives "docx". Both slash styles end a
// directory part, and a leading dot counts here, unlike in path_extension: ".pdf" gives "pdf".
std::optional<std::string> is_document_name(std::string_view name) {
  auto cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext = ascii_lower(name.substr(dot + 1));
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"docx", "docx"}, {"docm", "docx"}, {"dotx", "docx"}, {"dotm", "docx"}, {"doc", "doc"}, {"dot", "doc"},
      {"odt", "odt"},   {"ott", "odt"},   {"pptx", "pptx"}, {"pptm", "pptx"}, {"potx", "pptx"}, {"ppt", "ppt"},
      {"pps", "ppt"},   {"pot", "ppt"},   {"odp", "odp"},   {"otp", "odp"},   {"rtf", "rtf"},   {"pdf", "pdf"},
  };
  for (const auto& [e, kind] : table)
    if (ext == e) return std::string(kind);
  return std::nullopt;
}

std::optional<std::string> is_document_path(const std::filesystem::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
  return is_document_name(name);
}

std::expected<std::string, std::error_code> read_file_head(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the file type check below
  // then turns such a file away.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int e = errno ? errno : EINVAL;
    ::close(fd);
    // st starts zeroed, so after a failed fstat the directory test is false and the saved error is
    // reported.
    return std::unexpected(std::error_code(S_ISDIR(st.st_mode) ? EISDIR : e, std::system_category()));
  }
  std::string buf(4096, '\0');
  ssize_t n = ::read(fd, buf.data(), buf.size());
  // errno is saved before close, which may overwrite it.
  int e = errno;
  ::close(fd);
  if (n < 0) return std::unexpected(std::error_code(e, std::system_category()));
  // A file shorter than the buffer is cut to the bytes read, and an empty file gives an empty
  // string rather than an error.
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

bool looks_binary(std::string_view b) {
  if (b.empty()) return false;
  // UTF-16 text is full of zero bytes, so its byte order mark has to be recognised before the zero
  // byte test below.
  if (b.starts_with("\xFF\xFE") || b.starts_with("\xFE\xFF")) return false;
  const std::size_t n = std::min<std::size_t>(b.size(), 8192);
  std::size_t controls = 0;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(b[i]);
    if (c == 0) return true;
    // Tab to carriage return and escape are left out because ordinary text and terminal logs
    // contain them.
    if ((c >= 0x01 && c <= 0x08) || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F)) ++controls;
  }
  // Integer division sets the limit: in 4096 bytes, 656 control bytes give 16 and count as binary,
  // while 655 give 15 and do not.
  return controls * 100 / n >= 16;
}

// A name such as ".gitignore" has no extension, whereas "name." has one that is present but empty.
// Callers that use a fallback only on nullopt see the difference.
std::optional<std::string> path_extension(std::string_view path) {
  std::string_view name = last_component(path);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || !is_valid_utf8(name.substr(dot + 1))) return std::nullopt;
  return ascii_lower(name.substr(dot + 1));
}

std::string detect_language(std::string_view path) {
  std::string ext = path_extension(path).value_or("");
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"rust", " rs "},
      {"typescript", " ts mts cts "},
      {"tsx", " tsx "},
      {"javascript", " js mjs cjs "},
      {"jsx", " jsx "},
      {"html", " vue html htm "},
      {"css", " css scss less "},
      {"json", " json jsonc json5 "},
      {"xml", " xml svg plist csproj pom "},
      {"yaml", " yml yaml "},
      {"toml", " toml "},
      {"python", " py pyw "},
      {"java", " java kt kts "},
      {"go", " go "},
      {"cpp", " c h cpp cc cxx hpp hh "},
      {"csharp", " cs "},
      {"sql", " sql "},
      {"markdown", " md markdown "},
      {"shell", " sh bash zsh ps1 bat cmd "},
      {"ini", " ini cfg conf env properties "},
  };
  // An extension containing a space could match across two neighbouring table entries, as "js mjs"
  // would.
  if (!ext.empty() && ext.find(' ') == std::string::npos) {
    // The spaces on both sides force a whole-word match, so "c" is not found inside "css".
    const std::string needle = " " + ext + " ";
    for (const auto& [lang, exts] : table)
      if (exts.find(needle) != std::string_view::npos) return std::string(lang);
  }
  return "plaintext";
}

std::string virtual_entry_name(std::string_view text) {
  if (auto split = split_archive_virtual_path(text)) return split->second;
  return std::string(text);
}

// For a path that points into an archive, the entry's extension counts and not that of the
// archive.
std::optional<std::string> lower_extension(std::string_view text, const std::filesystem::path& path) {
  if (auto split = split_archive_virtual_path(text)) return path_extension(split->second);
  return path_extension(path.native());
}

// The order of the tests decides the result: folders first, then document names, then extension
// lists, and file content last, so files are opened for sniffing only when their extension settles
// nothing.
SessionKind detect_session_kind(const std::filesystem::path& left, const std::filesystem::path& right,
                                const std::optional<std::filesystem::path>& base) {
  if (base) {
    // Unlike the two sides, the base may not be a snapshot; with one, the session becomes a text
    // merge.
    bool base_ok = is_dir(*base) || is_archive_path(*base);
    return folder_like(left) && folder_like(right) && base_ok ? SessionKind::folderMerge : SessionKind::textMerge;
  }
  if (folder_like(left) && folder_like(right)) return SessionKind::folderCompare;
  const std::string& lt = left.native();
  const std::string& rt = right.native();
  // One document on either side is enough, so "a.png" against "b.pdf" is a text compare.
  if (is_document_name(virtual_entry_name(lt)) || is_document_name(virtual_entry_name(rt)))
    return SessionKind::textCompare;
  auto left_ext = lower_extension(lt, left);
  // The left side decides, and the right is asked only when the left has no extension: "a.png"
  // against "b.csv" is a picture compare.
  std::string ext = left_ext ? *left_ext : lower_extension(rt, right).value_or("");
  if (in_list(kPictures, ext)) return SessionKind::pictureCompare;
  if (in_list(kTables, ext)) return SessionKind::tableCompare;
  if (in_list(kDocuments, ext)) return SessionKind::textCompare;
  if (in_list(kBinary, ext)) return SessionKind::hexCompare;
  if (sniff_binary(left) || sniff_binary(right)) return SessionKind::hexCompare;
  return SessionKind::textCompare;
}

}  // namespace paravonix::core
