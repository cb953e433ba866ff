#include "paravonix/table/table_edit.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <map>
#include <unordered_map>

#include <fmt/format.h>

#include "paravonix/core/encoding.hpp"
#include "paravonix/core/file_io.hpp"
#include "paravonix/core/file_kind.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/text_file.hpp"
#include "paravonix/core/write_target.hpp"
#include "paravonix/table/table_load.hpp"
#include "paravonix/table/table_text.hpp"

namespace paravonix::table {

using core::CoreError;

namespace {

// Text the encoding cannot hold would be written as "&#N;" character references: refuse instead.
bool representable(std::string_view text, std::string_view encoding_label) {
  const core::Encoding* e = core::parse_encoding_label(encoding_label).encoding;
  if (e == &core::utf8_encoding() || e == &core::utf16le_encoding() || e == &core::utf16be_encoding()) return true;
  if (e == &core::replacement_encoding()) return true;  // written as UTF-8
  return core::decode_without_bom(*e, core::encode_html(*e, text)) == text;
}


struct FieldSpan {
  std::size_t begin = 0, end = 0;
};
struct RecordSpan {
  std::size_t begin = 0, end = 0;  // end: before the record's line break
  std::vector<FieldSpan> fields;
  bool open_quote = false;  // the last field's quote runs to the end of the text
};

// The records of the dialect as spans of the file's own text (its line breaks kept), in step with
// CsvReader over the decoded text: CR, LF and CR LF each end a record, empty lines give none.
class SpanScanner {
 public:
  SpanScanner(std::string_view text, std::size_t start, char delimiter) : t_(text), pos_(start), d_(delimiter) {}
  bool next(RecordSpan& rec) {
    rec.fields.clear();
    rec.open_quote = false;
    const std::size_t n = t_.size();
    while (pos_ < n && (t_[pos_] == '\n' || t_[pos_] == '\r')) ++pos_;
    if (pos_ >= n) return false;
    rec.begin = pos_;
    while (true) {
      const std::size_t fs = pos_;
      if (t_[pos_] == '"') {
        ++pos_;
        rec.open_quote = true;
        while (pos_ < n) {
          if (t_[pos_] == '"') {
            if (pos_ + 1 < n && t_[pos_ + 1] == '"') {
              pos_ += 2;
              continue;
            }
            ++pos_;
            rec.open_quote = false;
            break;
          }
          const std::size_t q = t_.find('"', pos_);
          pos_ = q == std::string_view::npos ? n : q;
        }
      }
      while (pos_ < n && t_[pos_] != d_ && t_[pos_] != '\n' && t_[pos_] != '\r') ++pos_;
      rec.fields.push_back({fs, pos_});
      if (pos_ >= n) break;
      if (t_[pos_] == d_) {
        ++pos_;
        if (pos_ >= n) {
          rec.fields.push_back({n, n});
          break;
        }
        continue;
      }
      rec.end = pos_;
      if (t_[pos_] == '\r' && pos_ + 1 < n && t_[pos_ + 1] == '\n') pos_ += 2;
      else ++pos_;
      return true;
    }
    rec.end = n;
    return true;
  }

 private:
  std::string_view t_;
  std::size_t pos_;
  char d_;
};

// The field's text as the loader gives it: quotes resolved, line breaks as LF.
std::string field_value(std::string_view raw) {
  std::string v;
  std::size_t i = 0;
  if (!raw.empty() && raw[0] == '"') {
    for (i = 1; i < raw.size();) {
      if (raw[i] == '"') {
        if (i + 1 < raw.size() && raw[i + 1] == '"') {
          v.push_back('"');
          i += 2;
          continue;
        }
        ++i;
        break;
      }
      v.push_back(raw[i++]);
    }
  }
  v.append(raw.substr(i));
  std::string out;
  out.reserve(v.size());
  for (std::size_t k = 0; k < v.size(); ++k) {
    if (v[k] != '\r') {
      out.push_back(v[k]);
      continue;
    }
    out.push_back('\n');
    if (k + 1 < v.size() && v[k + 1] == '\n') ++k;
  }
  return out;
}

// The value's own bytes, quoted when the dialect needs it; `sole` marks a record of this one field, which
// must not become an empty line.
std::string field_text(std::string_view value, char delimiter, bool sole) {
  // A leading U+FEFF bare at the file's start would read back as a byte-order mark.
  bool quote = (value.empty() && sole) || value.starts_with("\xEF\xBB\xBF");
  for (char c : value)
    if (c == delimiter || c == '"' || c == '\r' || c == '\n') quote = true;
  if (!quote) return std::string(value);
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// Whether the loader's decoded text is `src` from `start` with its line breaks made LF: the edit then
// addresses the records the view showed, and the saved file reads back as written.
bool reads_as(const core::DecodedText& d, std::string_view src, std::size_t start, bool raw) {
  std::string repaired;
  std::string_view t = src.substr(start);
  if (raw && !core::is_valid_utf8(t)) {
    repaired = core::decode_without_bom(core::utf8_encoding(), t);
    t = repaired;
  }
  // Compared as it goes, CR LF and CR standing for LF, without a normalised copy.
  const std::string_view c = d.content;
  std::size_t j = 0;
  for (std::size_t k = 0; k < t.size(); ++k, ++j) {
    char ch = t[k];
    if (ch == '\r') {
      ch = '\n';
      if (k + 1 < t.size() && t[k + 1] == '\n') ++k;
    }
    if (j >= c.size() || c[j] != ch) return false;
  }
  return j == c.size();
}

// A field's text as the view showed it: bytes that are not valid UTF-8 show as U+FFFD.
bool same_as_shown(std::string_view file_value, std::string_view shown) {
  if (file_value == shown) return true;
  return !core::is_valid_utf8(file_value) && core::decode_without_bom(core::utf8_encoding(), file_value) == shown;
}

struct Splice {
  std::size_t begin, end;
  std::string text;
  // Splices at one offset (an empty last field and the columns appended after it) go in the order made.
  std::size_t seq;
};

}  // namespace

core::CoreResult<std::uint64_t> save_table_cell_edits(std::string_view path_text,
                                                      const std::optional<std::string>& delimiter, bool has_header,
                                                      const std::vector<TableCellEdit>& edits, bool allow_invalid) {
  auto resolved = core::resolve_user_path(path_text);
  if (!resolved) return std::unexpected(resolved.error());
  const std::filesystem::path& path = *resolved;
  if (auto v = core::validate_user_path(path); !v) return std::unexpected(v.error());
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(core::non_regular_file_error(core::display_path(path), errno));
  // A FIFO would block the read, a device would be replaced by a regular file.
  if (!S_ISREG(st.st_mode)) return std::unexpected(core::non_regular_file_error(core::display_path(path), 0));
  if (auto ext = table_file_extension(path)) {
    if (*ext == "xlsx" || *ext == "xlsm" || *ext == "xlsb" || *ext == "xls" || *ext == "ods" || *ext == "json")
      return std::unexpected(
          CoreError::invalid_input("仅支持将编辑保存回 CSV / TSV 文本表格 (Only CSV/TSV files can be saved)"));
  }
  {
    // The file a save replaces is the link's target: judge that one too.
    std::error_code ec;
    const auto target = std::filesystem::canonical(path, ec);
    if (core::is_document_path(path) || (!ec && core::is_document_path(target)))
      return std::unexpected(CoreError::permission_denied(
          "不能把提取出的纯文本覆盖回 Word / PDF / 演示文稿原文件，请另存为 .txt 或 .md / Cannot overwrite the original "
          "document with extracted plain text; save as .txt or .md"));
  }
  if (edits.empty()) return 0;
  if (::stat(path.c_str(), &st) != 0)
    return std::unexpected(CoreError::io(std::error_code(errno, std::system_category())));
  if (static_cast<std::uint64_t>(st.st_size) > kMaxTableFileBytes)
    return std::unexpected(
        CoreError::too_large(fmt::format("{0} 超过表格编辑文件大小上限 128 MB / {0} exceeds the 128 MB table edit file size limit",
                                    core::display_path(path))));
  auto bytes = read_table_text_file(path, "编辑");
  if (!bytes) return std::unexpected(bytes.error());
  // Decoded as the loader decodes, for the delimiter and the values the view showed.
  core::DecodedText decoded = core::decode_text(*bytes, std::nullopt);
  auto delim = resolve_csv_delimiter(decoded.content, delimiter);
  if (!delim) return std::unexpected(delim.error());

  // The text that is spliced keeps every byte of the file: the bytes themselves for UTF-8, else the
  // decoded text with its own line breaks, used only when encoding it again gives the file back.
  const core::Encoding* enc = core::parse_encoding_label(decoded.encoding).encoding;
  const bool raw = enc == &core::utf8_encoding();
  std::string text;
  if (!raw) {
    text = core::decode_without_bom(*enc, *bytes);
    if (core::encode_html(*enc, text) != *bytes)
      return std::unexpected(CoreError::invalid_input(fmt::format(
          "文件内容无法以编码 {} 原样写回，未保存 / The file does not round-trip through {}; nothing was saved",
          decoded.encoding, decoded.encoding)));
  }
  const std::string_view src = raw ? std::string_view(*bytes) : std::string_view(text);
  const std::size_t start = decoded.has_bom && src.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  if (!reads_as(decoded, src, start, raw))
    return std::unexpected(CoreError::invalid_input(fmt::format(
        "文件按编码 {} 解码的结果与其字节不一致，未保存 / The file's bytes do not decode consistently as {}; nothing "
        "was saved",
        decoded.encoding, decoded.encoding)));

  const std::uint64_t hdr = has_header ? 1 : 0;
  std::unordered_map<std::uint64_t, RecordSpan> targets;
  for (const auto& e : edits)
    if (e.rowNo > 0 && e.rowNo - 1 <= UINT64_MAX - 1 - hdr) targets.try_emplace(e.rowNo - 1 + hdr);
  const std::uint64_t max_records = kMaxTableRows + hdr;
  std::uint64_t count = 0;
  {
    SpanScanner scan(src, start, *delim);
    RecordSpan rec;
    while (scan.next(rec)) {
      if (count >= max_records)
        return std::unexpected(CoreError::too_large(fmt::format("表格行数超过编辑上限 {0} 行 / The table exceeds the edit limit of {0} rows", kMaxTableRows)));
      if (auto it = targets.find(count); it != targets.end()) it->second = rec;
      ++count;
    }
  }

  // Per edited record: the current text of each touched field.
  std::map<std::uint64_t, std::map<std::uint64_t, std::string>> current;
  std::uint64_t changed = 0;
  for (const auto& e : edits) {
    if (e.rowNo == 0) return std::unexpected(CoreError::invalid_input("行号必须从 1 开始 / rowNo must be >= 1"));
    if (e.column > kMaxEditColumn)
      return std::unexpected(CoreError::invalid_input(
          fmt::format("列索引超出上限 {} / Column {} out of bounds", kMaxEditColumn + 1, e.column)));
    const std::uint64_t idx = e.rowNo - 1 + hdr;
    if (idx >= count)
      return std::unexpected(CoreError::invalid_input(
          fmt::format("行 {0} 不存在，文件可能已在外部修改 / Row {0} not found; the file may have changed outside", e.rowNo)));
    // The loader reads every line break as LF, so a CR would not come back as it was saved.
    if (e.value.find('\r') != std::string::npos)
      return std::unexpected(CoreError::invalid_input(fmt::format(
          "第 {} 行第 {} 列的新值含回车符 (CR)，重新读取时会变成换行，未保存 / The value for row {} column {} holds a "
          "carriage return, which reads back as a line feed; nothing was saved",
          e.rowNo, e.column, e.rowNo, e.column)));
    if (!core::is_valid_utf8(e.value))
      return std::unexpected(CoreError::invalid_input(
          fmt::format("第 {} 行第 {} 列的新值不是有效的 UTF-8 / The value for row {} column {} is not valid UTF-8",
                      e.rowNo, e.column, e.rowNo, e.column)));
    const RecordSpan& rec = targets.at(idx);
    auto& fields = current[idx];
    auto it = fields.find(e.column);
    if (it == fields.end()) {
      std::string now = e.column < rec.fields.size()
                            ? field_value(src.substr(rec.fields[e.column].begin,
                                                     rec.fields[e.column].end - rec.fields[e.column].begin))
                            : std::string();
      it = fields.emplace(e.column, std::move(now)).first;
    }
    if (same_as_shown(it->second, e.value)) continue;
    it->second = e.value;
    ++changed;
  }
  if (changed == 0) return 0;
  // A new value with U+FFFD in a file with invalid bytes: that U+FFFD may stand for bytes it would replace.
  const bool refuse_fffd = decoded.invalid_bytes && !allow_invalid;

  // Only the fields whose text ends up different are rewritten; new fields go at the record's end.
  std::vector<Splice> splices;
  for (const auto& [idx, fields] : current) {
    const RecordSpan& rec = targets.at(idx);
    const std::size_t have = rec.fields.size();
    std::uint64_t last = 0;
    bool grow = false;
    for (const auto& [col, v] : fields)
      if (col >= have && !v.empty()) {
        last = col;
        grow = true;
      }
    const std::size_t width = grow ? static_cast<std::size_t>(last) + 1 : have;
    bool last_rewritten = false;
    for (const auto& [col, v] : fields) {
      const FieldSpan f = col < have ? rec.fields[col] : FieldSpan{};
      const bool same = col < have && same_as_shown(field_value(src.substr(f.begin, f.end - f.begin)), v);
      if (!same && refuse_fffd && v.find("\xEF\xBF\xBD") != std::string::npos)
        return std::unexpected(CoreError::invalid_input(fmt::format(
            "{0}第 {1} 行第 {2} 列的新值含有代表无效 {3} 字节的 “\xEF\xBF\xBD”，写入会改变这些字节，未保存 / The value for "
            "row {1} column {2} holds \xEF\xBF\xBD standing for bytes that are not valid {3}; writing it would change "
            "those bytes, so nothing was saved",
            core::kInvalidBytesMarker, idx + 1 - hdr, col, decoded.encoding)));
      if (same || col >= have) continue;
      splices.push_back({f.begin, f.end, field_text(v, *delim, width == 1), splices.size()});
      last_rewritten = last_rewritten || col + 1 == have;
    }
    // Fields added after a quote left open at the end of the file would fall inside it: that field is
    // written again with its quote closed.
    if (grow && rec.open_quote && !last_rewritten) {
      const FieldSpan f = rec.fields[have - 1];
      splices.push_back(
          {f.begin, f.end, field_text(field_value(src.substr(f.begin, f.end - f.begin)), *delim, false), splices.size()});
    }
    if (grow) {
      std::string tail;
      for (std::size_t col = have; col < width; ++col) {
        tail.push_back(*delim);
        auto it = fields.find(col);
        if (it != fields.end()) tail += field_text(it->second, *delim, false);
      }
      splices.push_back({rec.end, rec.end, std::move(tail), splices.size()});
    }
  }
  if (splices.empty()) return changed;  // edits that came back to the file's own texts
  std::sort(splices.begin(), splices.end(), [](const Splice& a, const Splice& b) {
    if (a.begin != b.begin) return a.begin < b.begin;
    if (a.end != b.end) return a.end < b.end;
    return a.seq < b.seq;
  });
  std::string out;
  out.reserve(src.size() + 64);
  std::size_t at = 0;
  for (const auto& sp : splices) {
    out.append(src.substr(at, sp.begin - at));
    out += sp.text;
    at = sp.end;
  }
  out.append(src.substr(at));
  std::string bytes_out;
  if (!raw) {
    if (!representable(out, decoded.encoding))
      return std::unexpected(CoreError::invalid_input(fmt::format(
          "编辑内容无法以文件编码 {} 保存 / The text is not representable in {}", decoded.encoding, decoded.encoding)));
    bytes_out = core::encode_html(*enc, out);
  } else {
    bytes_out = std::move(out);
  }
  // A new value can move the charset guess (say, Latin text gaining CJK): the file would then read back
  // as something else, so it is not written.
  if (const core::DecodedText again = core::decode_text(bytes_out, std::nullopt);
      again.encoding != decoded.encoding || again.has_bom != decoded.has_bom ||
      !reads_as(again, raw ? std::string_view(bytes_out) : std::string_view(out), start, raw))
    return std::unexpected(CoreError::invalid_input(fmt::format(
        "编辑后的文件无法按编码 {} 读回所写内容，未保存 / The edited file would not read back as written in {}; "
        "nothing was saved",
        decoded.encoding, decoded.encoding)));
  // The one writers' check: a document behind a link or a harmless name, or a node, is never replaced.
  const core::WriteTargetRules rules{core::kTextDocumentTargetRefused, false};
  if (auto w = core::write_file_checked(path, std::string_view(bytes_out), rules); !w)
    return std::unexpected(std::move(w.error()));
  return changed;
}

}  // namespace paravonix::table
