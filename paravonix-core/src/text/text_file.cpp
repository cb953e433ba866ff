// Reading one local text file whole, and saving edited text back atomically.
#include "paravonix/core/text_file.hpp"
#include "paravonix/core/write_target.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>

#include "paravonix/core/encoding.hpp"
#include "paravonix/core/file_io.hpp"
#include "paravonix/core/file_kind.hpp"
#include "paravonix/core/line_breaks.hpp"
#include "paravonix/core/paths.hpp"

namespace paravonix::core {
namespace {

constexpr std::size_t kParallelReadFrom = 32u << 20;
constexpr std::size_t kReadPiece = 8u << 20;

CoreError io_errno(int e) { return CoreError::io(std::error_code(e, std::system_category())); }

CoreError too_large_text(const std::filesystem::path& path, std::uint64_t limit) {
  return CoreError::too_large(fmt::format("{0} 超过文本对比上限 {1}MB，请调大偏好设置上限或改用十六进制比较 / exceeds {1}MB text limit",
                                          path.string(), limit / kMiB));
}

std::uint64_t count_breaks_lines(std::string_view t) {
  if (t.empty()) return 0;
  std::uint64_t breaks = 0;
  for (std::size_t i = 0; (i = next_line_break(t, i)) < t.size(); ++i, ++breaks)
    if (t[i] == '\r' && i + 1 < t.size() && t[i + 1] == '\n') ++i;
  return breaks + 1;
}

}  // namespace

std::optional<std::int64_t> modified_ms_of(const struct ::stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

bool is_read_only_mode(unsigned mode) { return (mode & S_IWUSR) == 0; }

namespace {
void take_decoded(TextFileDocument& doc, DecodedText&& d, std::string_view language_path) {
  doc.content = std::move(d.content);
  doc.encoding = std::move(d.encoding);
  doc.hasBom = d.has_bom;
  doc.lineEnding = std::string(line_ending_name(d.line_ending));
  doc.invalidByteCount = d.invalid_bytes ? std::optional<std::uint64_t>(d.invalid_bytes) : std::nullopt;
  doc.lineCount = count_lf_lines(doc.content);
  doc.language = detect_language(language_path);
  doc.sourceFormat.clear();
  doc.extractionNote.clear();
}
}  // namespace

void fill_decoded_text(TextFileDocument& doc, std::string_view bytes, std::optional<std::string_view> label,
                       std::string_view language_path) {
  doc.isBinary = looks_binary(bytes);
  take_decoded(doc, decode_text(bytes, label), language_path);
}

void fill_decoded_text_owned(TextFileDocument& doc, std::string&& bytes, std::optional<std::string_view> label,
                             std::string_view language_path) {
  doc.isBinary = looks_binary(bytes);
  take_decoded(doc, decode_text_owned(std::move(bytes), label), language_path);
}

CoreResult<void> fill_extracted_document(TextFileDocument& doc, std::string_view bytes,
                                         const DocumentExtractOptions& options) {
  ByteView view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  auto r = extract_document_text(doc.fileName, view, options);
  if (!r) return {};
  if (!*r) return std::unexpected(r->error());
  ExtractedDocument& x = **r;
  doc.content = std::move(x.text);
  doc.encoding = "UTF-8";
  doc.hasBom = false;
  doc.lineEnding = "LF";
  doc.lineCount = count_lf_lines(doc.content);
  doc.isBinary = false;
  doc.readOnly = true;
  doc.language = "plaintext";
  doc.sourceFormat = std::move(x.source_format);
  doc.extractionNote = std::move(x.extraction_note);
  return {};
}

CoreResult<TextFileDocument> read_text_file(const std::filesystem::path& path, const ReadTextOptions& options) {
  if (auto v = validate_user_path(path); !v) return std::unexpected(v.error());
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(non_regular_file_error(path, errno));
  // A folder, a FIFO or a device says what it is rather than that nothing is there.
  if (!S_ISREG(st.st_mode)) return std::unexpected(non_regular_file_error(path, 0));
  std::uint64_t limit = options.max_bytes ? std::clamp(*options.max_bytes, kMinTextLimit, kMaxTextLimit) : kDefaultTextLimit;
  if (static_cast<std::uint64_t>(st.st_size) > limit) return std::unexpected(too_large_text(path, limit));

  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(io_errno(errno));
  struct stat fst;
  if (::fstat(fd, &fst) != 0 || !S_ISREG(fst.st_mode)) {
    ::close(fd);
    return std::unexpected(non_regular_file_error(path, 0));
  }
  std::string bytes;
  // Sized from the metadata so the usual file is read with no reallocation; growth beyond it is
  // bounded by limit + 1.
  std::size_t cap = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(fst.st_size), limit) + 1);
  // Grown without zero-filling: read() fills the bytes before anything looks at them.
  auto grow = [&](std::size_t n) { bytes.resize_and_overwrite(n, [](char*, std::size_t m) { return m; }); };
  grow(std::max<std::size_t>(cap, 1));
  std::size_t got = 0;
  // A large file is read in pieces on several threads (the copies and page faults spread out), then
  // the loop below reads on from its end, so a file that grew meanwhile is still caught.
  const std::size_t known = std::min(cap - 1, static_cast<std::size_t>(fst.st_size));
  if (known >= kParallelReadFrom) {
    std::atomic<int> failure{0};
    std::atomic<bool> short_read{false};
    const std::size_t pieces = (known + kReadPiece - 1) / kReadPiece;
    tbb::this_task_arena::isolate([&] {
      tbb::parallel_for(std::size_t(0), pieces, [&](std::size_t k) {
        const std::size_t from = k * kReadPiece, to = std::min(known, from + kReadPiece);
        std::size_t at = from;
        while (at < to) {
          ssize_t n = ::pread(fd, bytes.data() + at, to - at, static_cast<off_t>(at));
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) {
            failure.store(errno);
            return;
          }
          if (n == 0) {
            short_read.store(true);
            return;
          }
          at += static_cast<std::size_t>(n);
        }
      });
    });
    if (int e = failure.load()) {
      ::close(fd);
      return std::unexpected(io_errno(e));
    }
    // A file that shrank meanwhile is read again from the start, one piece after the other.
    if (!short_read.load() && ::lseek(fd, static_cast<off_t>(known), SEEK_SET) == static_cast<off_t>(known)) got = known;
    else ::lseek(fd, 0, SEEK_SET);
  }
  while (true) {
    if (got == bytes.size()) {
      if (got > limit) break;
      grow(std::min<std::size_t>(bytes.size() * 2, static_cast<std::size_t>(limit + 1)));
    }
    ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(io_errno(e));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (got > limit) return std::unexpected(too_large_text(path, limit));
  bytes.resize(got);

  TextFileDocument doc;
  doc.path = display_path(path);
  const std::string fname = path.filename().native();
  if (is_valid_utf8(fname)) doc.fileName = fname;
  doc.modifiedMs = modified_ms_of(fst);
  doc.readOnly = is_read_only_mode(fst.st_mode);
  doc.byteSize = got;
  if (is_document_name(doc.fileName)) {
    doc.readOnly = true;
    DocumentExtractOptions xo{options.pdf_password, 15, true};
    if (auto r = fill_extracted_document(doc, bytes, xo); !r) return std::unexpected(r.error());
    return doc;
  }
  std::optional<std::string_view> label;
  if (options.encoding_override) label = *options.encoding_override;
  const std::string lang_path = doc.path;
  fill_decoded_text_owned(doc, std::move(bytes), label, lang_path);
  return doc;
}

CoreResult<TextFileStats> save_text_file(const std::filesystem::path& path, std::string_view content,
                                         std::string_view encoding_label, std::string_view line_ending_label,
                                         bool with_bom, const SaveKeepOptions& keep) {
  if (auto v = validate_user_path(path); !v) return std::unexpected(v.error());
  if (is_document_path(path))
    return std::unexpected(CoreError::permission_denied(
        std::string(kTextDocumentTargetRefused)));
  if (auto ok = check_text_encodable(content, encoding_label); !ok) return std::unexpected(ok.error());
  // The page holds decoded text only: the file on disk says which bytes its unchanged lines had.
  const std::optional<std::string> original = read_kept_original(keep.keepBytesOf.value_or(path));
  std::optional<std::string> second;
  if (keep.alsoKeepBytesOf && !keep.alsoKeepBytesOf->empty()) second = read_kept_original(*keep.alsoKeepBytesOf);
  std::string bytes;
  LineEndingStyle written = parse_line_ending(line_ending_label);
  if (original || second) {
    // A file that is missing keeps its place, so the origins' numbers still name the files.
    std::vector<std::string_view> files{original ? std::string_view(*original) : std::string_view()};
    if (second) files.emplace_back(*second);
    auto kept = encode_keeping_lines(content, files, encoding_label, line_ending_label, with_bom, keep.allowInvalid,
                                     keep.origins, &written);
    if (!kept) return std::unexpected(CoreError::invalid_input(kept_lines_refusal_text(kept.error())));
    bytes = std::move(*kept);
  } else {
    bytes = encode_text_for_save(content, encoding_label, line_ending_label, with_bom);
  }
  // The file the save replaces is judged where links lead, by its name and by a binary document's signature; an
  // RTF file under a text name is shown as its markup, so saving it back is no loss.
  if (auto w = write_file_checked(path, std::string_view(bytes), {kTextDocumentTargetRefused, false}); !w)
    return std::unexpected(w.error());
  TextFileStats stats =
      describe_saved_text(display_path(path), content, encoding_label, line_ending_label, with_bom, bytes.size());
  // A file that keeps its mixed ends is reported as written.
  stats.lineEnding = std::string(line_ending_name(written));
  return stats;
}

std::optional<std::string> read_kept_original(const std::filesystem::path& path) {
  auto bytes = read_regular_file(path, kMaxTextLimit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

CoreResult<void> check_text_encodable(std::string_view content, std::string_view encoding_label) {
  ResolvedEncoding enc = parse_encoding_label(encoding_label);
  // "&#N;" in place of a character, or bytes that read back as another one, would save a different text than the
  // one shown.
  auto bad = first_unencodable_char(*enc.encoding, content);
  if (!bad) return {};
  if (bad->readsBackAs)
    return std::unexpected(CoreError::invalid_input(fmt::format(
        "编码 {0} 无法原样保存字符 U+{1:04X}（第 {2} 行），读回会变成 U+{3:04X}，未保存 / Encoding {0} cannot keep "
        "U+{1:04X} (line {2}): it would read back as U+{3:04X}; nothing was saved",
        enc.display_name, bad->codePoint, bad->line, *bad->readsBackAs)));
  return std::unexpected(CoreError::invalid_input(fmt::format(
      "编码 {0} 无法表示字符 U+{1:04X}（第 {2} 行），未保存 / Encoding {0} cannot represent U+{1:04X} (line {2}); "
      "nothing was saved",
      enc.display_name, bad->codePoint, bad->line)));
}

TextFileStats describe_saved_text(std::string path, std::string_view content, std::string_view encoding_label,
                                  std::string_view line_ending_label, bool with_bom, std::uint64_t byte_size) {
  ResolvedEncoding enc = parse_encoding_label(encoding_label);
  const Encoding& e = *enc.encoding;
  const bool unicode = &e == &utf8_encoding() || &e == &utf16le_encoding() || &e == &utf16be_encoding();
  TextFileStats s;
  s.path = std::move(path);
  s.byteSize = byte_size;
  s.lineCount = count_breaks_lines(content);
  // The replacement encoding writes UTF-8.
  s.encoding = &e == &replacement_encoding() ? "UTF-8" : enc.display_name;
  s.hasBom = with_bom && unicode;
  s.lineEnding = std::string(line_ending_name(parse_line_ending(line_ending_label)));
  return s;
}

}  // namespace paravonix::core
