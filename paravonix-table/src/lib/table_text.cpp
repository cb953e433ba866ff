/*
 * Reads table files as bytes and turns delimited or JSON text into a LoadedTable. For delimited
 * text the separator is resolved first, then CsvReader yields one record at a time and
 * parse_delimited checks the limits after each. JSON is walked by JsonLimitScan before it is
 * parsed, so an oversized table is refused before its values are built; the parsed document is
 * then measured again and turned into rows. Both routes add to the process-wide counters of
 * reader_counts. append_csv_record is the writing side of CsvReader.
 */
#include "paravonix/table/table_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "paravonix/core/json.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/table/table_compare.hpp"

namespace paravonix::table {

using core::CoreError;

std::vector<std::string> default_column_names(std::size_t n) {
  std::vector<std::string> out;
  out.reserve(n);
  for (std::size_t i = 1; i <= n; ++i) out.push_back(fmt::format("Col {}", i));
  return out;
}

CoreError table_read_error(const std::filesystem::path& path, int err) {
  return CoreError::io(
      fmt::format("{}: {}", core::display_path(path), CoreError::io_message(std::error_code(err, std::system_category()))));
}

core::CoreResult<std::string> read_table_text_file(const std::filesystem::path& path, std::string_view label) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(table_read_error(path, errno));
  std::string out;
  // One byte beyond the limit is enough to tell a file that is too large from one of exactly the
  // limit, without reading the rest.
  const std::uint64_t cap = kMaxTableFileBytes + 1;
  struct stat st {};
  // The size is a hint for the reservation; if fstat fails, the loop below still reads the file.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(st.st_size, cap)));
  char buf[65536];
  while (out.size() < cap) {
    std::size_t want = std::min<std::uint64_t>(sizeof buf, cap - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      // A signal interrupted the call before any data came, so the read is tried again.
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return std::unexpected(table_read_error(path, e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (out.size() > kMaxTableFileBytes)
    return std::unexpected(
        CoreError::too_large(fmt::format("{0} 超过表格{1}文件大小上限 128 MB / {0} exceeds the 128 MB table {2} file size limit",
                                    core::display_path(path), label, label == "编辑" ? "edit" : "compare")));
  return out;
}

// A given delimiter must be one ASCII byte, or the word tab, or a backslash followed by t. An
// absent or empty one is worked out from the first line of the text.
core::CoreResult<char> resolve_csv_delimiter(std::string_view text, const std::optional<std::string>& delimiter) {
  if (delimiter && !delimiter->empty()) {
    const std::string& d = *delimiter;
    if (d.size() == 1 && static_cast<unsigned char>(d[0]) < 0x80) return d[0];
    if (d == "\\t" || d == "tab") return '\t';
    return std::unexpected(CoreError::invalid_input(fmt::format(
        "自定义分隔符必须是单个 ASCII 字符 / Custom delimiter must be a single ASCII byte, got {}",
        core::json::debug_quoted(d))));
  }
  std::string_view line = text.substr(0, text.find('\n'));
  if (text.find('\n') != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t tabs = 0, semis = 0, commas = 0;
  for (char c : line) {
    tabs += c == '\t';
    semis += c == ';';
    commas += c == ',';
  }
  // Tab wins a tie with semicolons but must beat commas, and a semicolon must beat commas too. The
  // line a;b;c,d has 0 tabs, 2 semicolons and 1 comma, so the answer is a semicolon. A line with
  // none of the three falls through to the comma.
  if (tabs >= semis && tabs > commas) return '\t';
  if (semis > commas) return ';';
  return ',';
}

// One instance serves the whole process. Two tables may be parsed at once by load_table_pair, so
// the counters are raised with atomic adds.
ReaderCounts& reader_counts() {
  static ReaderCounts counts;
  return counts;
}

// Fills record with the next record and returns true, or returns false with record empty at the
// end of the text. After a true result the caller must look at cut_short, since the record may be
// incomplete.
bool CsvReader::next(std::vector<std::string>& record) {
  // The destructor counts the fields on each way out of the function, before the caller can move
  // the record away.
  struct Count {
    std::vector<std::string>& r;
    ~Count() { reader_counts().csv_fields.fetch_add(r.size(), std::memory_order_relaxed); }
  } count{record};
  record.clear();
  const std::size_t n = text_.size();
  // Empty lines produce no record.
  while (pos_ < n && (text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
  if (pos_ >= n) return false;
  std::string field;
  while (true) {
    field.clear();
    // A quote opens a quoted part just at the start of a field; later in a bare field it is plain
    // text. What follows the closing quote is joined on, so "ab"cd reads as abcd. An unclosed
    // quote runs to the end of the text.
    if (pos_ < n && text_[pos_] == '"') {
      ++pos_;
      while (pos_ < n) {
        char c = text_[pos_];
        if (c == '"') {
          if (pos_ + 1 < n && text_[pos_ + 1] == '"') {
            field.push_back('"');
            pos_ += 2;
            continue;
          }
          ++pos_;
          break;
        }
        // Jumping to the next quote copies delimiters and line breaks inside the quotes as plain
        // text.
        std::size_t q = text_.find('"', pos_);
        if (q == std::string_view::npos) q = n;
        field.append(text_.substr(pos_, q - pos_));
        pos_ = q;
      }
    }
    // Bare part (or what follows a closing quote) up to the delimiter or the record end.
    std::size_t start = pos_;
    while (pos_ < n) {
      char c = text_[pos_];
      if (c == delim_ || c == '\n' || c == '\r') break;
      ++pos_;
    }
    field.append(text_.substr(start, pos_ - start));
    record.push_back(std::move(field));
    field = std::string();
    // Stops at the first field past the limit and moves to the end of the text, so one very long
    // line is not split in full and a further call returns false.
    if (record.size() > max_fields_) {
      cut_short_ = true;
      pos_ = n;
      return true;
    }
    if (pos_ >= n) return true;
    char c = text_[pos_];
    if (c == delim_) {
      ++pos_;
      // A delimiter as the last character still starts a field: the text a, gives a and an empty
      // field. The loop cannot read that field, as nothing is left.
      if (pos_ >= n) {
        record.emplace_back();
        cut_short_ = record.size() > max_fields_;
        return true;
      }
      continue;
    }
    // Record end: CR LF, CR or LF.
    if (c == '\r' && pos_ + 1 < n && text_[pos_ + 1] == '\n') pos_ += 2;
    else ++pos_;
    return true;
  }
}

void append_csv_record(std::string& out, const std::vector<std::string>& record, char delimiter) {
  // CsvReader skips empty lines, so a record with a single empty field is written as a pair of
  // quotes to survive being read back.
  if (record.empty() || (record.size() == 1 && record[0].empty())) {
    out.append("\"\"\n");
    return;
  }
  for (std::size_t i = 0; i < record.size(); ++i) {
    if (i) out.push_back(delimiter);
    const std::string& f = record[i];
    bool quote = false;
    for (char c : f)
      if (c == delimiter || c == '"' || c == '\r' || c == '\n') {
        quote = true;
        break;
      }
    if (!quote) {
      out.append(f);
      continue;
    }
    out.push_back('"');
    for (char c : f) {
      if (c == '"') out.push_back('"');
      out.push_back(c);
    }
    out.push_back('"');
  }
  out.push_back('\n');
}

namespace {

core::CoreResult<LoadedTable> parse_delimited(std::string_view text, const std::optional<std::string>& delimiter,
                                              bool has_header) {
  auto d = resolve_csv_delimiter(text, delimiter);
  if (!d) return std::unexpected(d.error());
  const std::uint64_t max_records = kMaxTableRows + (has_header ? 1 : 0);
  CsvReader reader(text, *d, kMaxTableColumns);
  std::vector<TableRow> records;
  std::vector<std::string> rec;
  std::uint64_t total = 0;
  std::size_t longest = 0;
  while (reader.next(rec)) {
    // The limit counts data records, so max_records has one more place for a header. The record
    // just read is the one too many.
    if (records.size() >= max_records)
      return std::unexpected(CoreError::too_large(
          fmt::format("表格行数超过上限 {0} 行 / Table exceeds {0} rows", kMaxTableRows)));
    // The record was split only up to its first field past the limit.
    if (reader.cut_short())
      return std::unexpected(CoreError::too_large(fmt::format(
          "表格列数 (多于 {0}) 超过上限 {0} 列 / Table has more than {0} columns, over the limit of {0}", kMaxTableColumns)));
    total += rec.size();
    if (total > kMaxTableCells)
      return std::unexpected(CoreError::too_large(
          fmt::format("表格单元格总数超过上限 {0} / Table exceeds {0} cells", kMaxTableCells)));
    longest = std::max(longest, rec.size());
    // The width is taken before the move empties rec, and the next record reserves the same room.
    const std::size_t width = rec.size();
    records.push_back(std::move(rec));
    rec = {};
    rec.reserve(width);
  }
  LoadedTable t;
  if (records.empty()) return t;
  if (has_header) {
    t.headers = std::move(records.front());
    records.erase(records.begin());
    t.rows = std::move(records);
  } else {
    // Without a header the longest record sets the number of names: records of 2 and 4 fields give
    // Col 1 to Col 4. The rows themselves are not padded.
    t.headers = default_column_names(longest);
    t.rows = std::move(records);
  }
  return t;
}

// Strings lose their JSON quotes and null becomes empty text; other values are written as compact
// JSON, so a nested array stays in one cell. The replace handler keeps dump from throwing on
// invalid UTF-8.
std::string json_cell_text(const core::json::Value& v) {
  if (v.is_null()) return {};
  if (v.is_string()) return v.get<std::string>();
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

CoreError json_too_many_rows() {
  return CoreError::too_large(fmt::format("JSON 表格行数超过上限 {0} 行 / JSON table exceeds {0} rows", kMaxTableRows));
}
CoreError json_too_many_keys() {
  return CoreError::too_large(
      fmt::format("JSON 表格列数超过上限 {0} 列 / JSON table exceeds {0} columns", kMaxTableColumns));
}
CoreError json_too_many_cells() {
  return CoreError::too_large(fmt::format("JSON 表格单元格总数超过上限 {0} / JSON table exceeds {0} cells", kMaxTableCells));
}

// The limits of a JSON table checked on the text itself before any of it is parsed into values: the
// elements of the top-level array, the distinct keys of its objects, keys times elements, the items of
// each inner array and their sum. The walk stops at the first limit passed; a text it cannot follow (no
// array, a syntax error) is left to the parser, which reports it.
class JsonLimitScan {
 public:
  explicit JsonLimitScan(std::string_view t) : t_(t) {}
  ~JsonLimitScan() { reader_counts().json_values.fetch_add(values_, std::memory_order_relaxed); }

  // Returns an error for a passed limit. An empty result means no limit was hit, not that the text
  // is valid JSON. Depth is the length of open_: 1 inside the top-level array, 2 inside one of its
  // elements.
  std::optional<CoreError> run() {
    const std::size_t n = t_.size();
    while (i_ < n && is_blank(t_[i_])) ++i_;
    if (i_ >= n || t_[i_] != '[') return std::nullopt;
    while (i_ < n) {
      const char c = t_[i_];
      if (is_blank(c)) {
        ++i_;
      } else if (c == '[' || c == '{') {
        // Called before the push, so that the container counts as a value of its parent and not of
        // itself.
        if (auto e = value_starts()) return e;
        open_.push_back(c);
        expect_key_.push_back(c == '{');
        // A new inner array starts its own column count, while cells_ goes on adding across
        // arrays.
        if (open_.size() == 2 && c == '[') items_ = 0;
        ++i_;
      } else if (c == ']' || c == '}') {
        if (open_.empty()) return std::nullopt;
        open_.pop_back();
        expect_key_.pop_back();
        ++i_;
        if (open_.empty()) return std::nullopt;
      } else if (c == ',') {
        // After a comma in an object the next string is a key, and a colon switches back to
        // values.
        if (!open_.empty() && open_.back() == '{') expect_key_.back() = true;
        ++i_;
      } else if (c == ':') {
        if (!expect_key_.empty()) expect_key_.back() = false;
        ++i_;
      } else if (c == '"') {
        const std::size_t start = i_ + 1;
        bool escaped = false;
        std::size_t j = start;
        while (j < n && t_[j] != '"') {
          // The character after a backslash is skipped with it, so an escaped quote does not end
          // the string.
          if (t_[j] == '\\') {
            escaped = true;
            ++j;
          }
          ++j;
        }
        if (j >= n) return std::nullopt;
        i_ = j + 1;
        if (!open_.empty() && open_.back() == '{' && expect_key_.back()) {
          expect_key_.back() = false;
          // Keys of deeper objects are left out, because a nested object becomes the text of one
          // cell and adds no columns.
          if (open_.size() == 2)
            if (auto e = key(t_.substr(start - 1, j - start + 2), escaped)) return e;
        } else if (auto e = value_starts()) {
          return e;
        }
      } else {
        if (auto e = value_starts()) return e;
        while (i_ < n && !is_blank(t_[i_]) && t_[i_] != ',' && t_[i_] != ']' && t_[i_] != '}' && t_[i_] != ':') ++i_;
      }
    }
    return std::nullopt;
  }

 private:
  static bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

  std::optional<CoreError> over_product() const {
    // Either factor can grow, so this runs after each new key and each new element. Both have
    // passed their own limits by then.
    if (static_cast<std::uint64_t>(keys_.size()) * elements_ <= kMaxTableCells) return std::nullopt;
    return CoreError::too_large(fmt::format(
        "JSON 表格单元格总数 (多于 {0}) 超过上限 {0} / JSON table has more than {0} cells, over the limit of {0}", kMaxTableCells));
  }

  // A value begins inside the innermost open container.
  std::optional<CoreError> value_starts() {
    ++values_;
    if (open_.size() == 1) {
      if (++elements_ > kMaxTableRows) return json_too_many_rows();
      return over_product();
    }
    if (open_.size() == 2 && open_.back() == '[') {
      if (++items_ > kMaxTableColumns)
        return CoreError::too_large(fmt::format(
            "JSON 表格列数 (多于 {0}) 超过上限 {0} 列 / JSON table has more than {0} columns, over the limit of {0}",
            kMaxTableColumns));
      if (++cells_ > kMaxTableCells) return json_too_many_cells();
    }
    return std::nullopt;
  }

  // A key of an element object, with its quotes; one with escapes is compared by the text it stands for.
  std::optional<CoreError> key(std::string_view quoted, bool escaped) {
    std::string k(quoted.substr(1, quoted.size() - 2));
    if (escaped) {
      auto v = core::json::parse(quoted);
      if (!v || !v->is_string()) return std::nullopt;
      k = v->get<std::string>();
    }
    if (keys_.contains(k)) return std::nullopt;
    if (keys_.size() >= kMaxTableColumns) return json_too_many_keys();
    keys_.insert(std::move(k));
    return over_product();
  }

  std::string_view t_;
  std::size_t i_ = 0;
  // The open brackets, innermost last. expect_key_ is pushed and popped with it, so both have the
  // same length.
  std::string open_;
  std::vector<bool> expect_key_;
  std::uint64_t elements_ = 0, items_ = 0, cells_ = 0, values_ = 0;
  std::unordered_set<std::string> keys_;
};

core::CoreResult<LoadedTable> parse_json_table(std::string_view text) {
  if (auto e = JsonLimitScan(text).run()) return std::unexpected(std::move(*e));
  auto doc = core::json::parse(text);
  if (!doc) return std::unexpected(CoreError::parse(fmt::format("JSON 解析失败: {0} / JSON parse failed: {0}", doc.error())));
  const core::json::Value& root = *doc;
  if (!root.is_array()) return std::unexpected(CoreError::parse("JSON 表格数据必须是数组格式 [...] / JSON table data must be an array [...]"));
  if (root.size() > kMaxTableRows)
    return std::unexpected(CoreError::too_large(
        fmt::format("JSON 表格行数超过上限 {0} 行 / JSON table exceeds {0} rows", kMaxTableRows)));
  // Keys are kept in the order they are first met, which becomes the column order; seen makes the
  // duplicate test quick.
  std::vector<std::string> keys;
  std::unordered_set<std::string> seen;
  for (const auto& el : root) {
    if (!el.is_object()) continue;
    for (auto it = el.begin(); it != el.end(); ++it) {
      if (seen.contains(it.key())) continue;
      if (keys.size() >= kMaxTableColumns)
        return std::unexpected(CoreError::too_large(fmt::format("JSON 表格列数超过上限 {0} 列 / JSON table exceeds {0} columns",
                                                                kMaxTableColumns)));
      seen.insert(it.key());
      keys.push_back(it.key());
    }
  }
  const std::uint64_t product = static_cast<std::uint64_t>(keys.size()) * root.size();
  if (product > kMaxTableCells)
    return std::unexpected(CoreError::too_large(fmt::format("JSON 表格单元格总数 ({0}) 超过上限 {1} / JSON table has {0} cells, over the limit of {1}",
                                                            product, kMaxTableCells)));
  // An object row holds empty cells up to its last key: the cells given and the cells stored are counted
  // first, and filler beyond the compare's answer bound (a few cells given, millions stored) is refused here.
  std::unordered_map<std::string_view, std::size_t> key_index;
  // The index holds views into the strings of keys, so keys must not change while it is in use.
  for (std::size_t k = 0; k < keys.size(); ++k) key_index.emplace(keys[k], k);
  std::uint64_t given = 0, stored = 0;
  for (const auto& el : root) {
    if (el.is_array()) {
      given += el.size();
      stored += el.size();
    } else if (el.is_object()) {
      // With keys a, b, c, d, an object holding just d gives 1 cell but stores 4, while one
      // holding just a gives 1 and stores 1.
      std::size_t last = 0;
      for (auto it = el.begin(); it != el.end(); ++it) last = std::max(last, key_index.at(it.key()) + 1);
      given += el.size();
      stored += last;
    }
  }
  // The bound grows with the cells really given, and the minimum keeps small sparse tables from
  // being refused.
  const std::uint64_t stored_limit = std::max<std::uint64_t>(kMinAnswerCellLimit, kAnswerCellsPerStoredCell * given);
  if (stored > stored_limit)
    return std::unexpected(CoreError::too_large(fmt::format("JSON 表格单元格总数 ({0}) 超过上限 {1} / JSON table has {0} cells, over the limit of {1}",
                                                            product, stored_limit)));
  LoadedTable t;
  // Set just when filler cells exist, that is, when the stored count differs from the given one.
  if (stored != given) t.given_cells = given;
  std::uint64_t total = 0;
  std::size_t longest = 0;
  auto cells_exceeded = [] {
    return CoreError::too_large(
        fmt::format("JSON 表格单元格总数超过上限 {0} / JSON table exceeds {0} cells", kMaxTableCells));
  };
  for (const auto& el : root) {
    if (el.is_array()) {
      if (el.size() > kMaxTableColumns)
        return std::unexpected(CoreError::too_large(fmt::format(
            "JSON 表格列数 ({0}) 超过上限 {1} 列 / JSON table has {0} columns, over the limit of {1}", el.size(), kMaxTableColumns)));
      total += el.size();
      if (total > kMaxTableCells) return std::unexpected(cells_exceeded());
      TableRow row;
      row.reserve(el.size());
      for (const auto& item : el) row.push_back(json_cell_text(item));
      longest = std::max(longest, row.size());
      t.rows.push_back(std::move(row));
    } else if (el.is_object()) {
      // This total charges an object for all keys, not for the shorter row stored below.
      total += keys.size();
      if (total > kMaxTableCells) return std::unexpected(cells_exceeded());
      // Stored up to the object's last key in key order: a missing cell reads as empty anyway, and a
      // thousand small objects after one wide one do not become a thousand wide rows.
      TableRow row;
      std::size_t found = 0;
      // The loop ends once all members of the object are found. With keys a, b, c, d, an object
      // with a=1 and c=3 gives the row 1, empty, 3 and does not look for d.
      for (std::size_t k = 0; k < keys.size() && found < el.size(); ++k) {
        auto it = el.find(keys[k]);
        if (it == el.end()) {
          row.emplace_back();
          continue;
        }
        row.push_back(json_cell_text(*it));
        ++found;
      }
      longest = std::max(longest, row.size());
      t.rows.push_back(std::move(row));
    }
  }
  // One object with a key is enough for keys to name the columns, even when some rows came from
  // arrays. Otherwise the longest array row sets the number of names.
  t.headers = keys.empty() ? default_column_names(longest) : std::move(keys);
  return t;
}

}  // namespace

// For JSON the delimiter and has_header have no effect, as the column names come from the data.
core::CoreResult<LoadedTable> parse_table_text(std::string_view text, bool is_json,
                                               const std::optional<std::string>& delimiter, bool has_header) {
  if (is_json) return parse_json_table(text);
  return parse_delimited(text, delimiter, has_header);
}

}  // namespace paravonix::table
