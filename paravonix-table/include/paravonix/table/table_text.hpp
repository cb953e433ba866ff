#pragma once
// Delimited text and JSON arrays as tables: reading the file within its limit, the delimiter choice, the
// CSV dialect (reader and writer) and the parse into a LoadedTable.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/core/error.hpp"
#include "paravonix/table/table_model.hpp"

namespace paravonix::table {

inline constexpr std::uint64_t kMaxTableFileBytes = 134'217'728;
inline constexpr std::uint64_t kMaxTableRows = 500'000;
inline constexpr std::uint64_t kMaxTableColumns = 4'096;
inline constexpr std::uint64_t kMaxTableCells = 10'000'000;

// What the readers have split so far in this process, for the checks that a refusal stops at the limit it
// passes: fields of delimited text, values of JSON tables met while their limits are checked, and worksheet
// cells handed to the sheet builder.
struct ReaderCounts {
  std::atomic<std::uint64_t> csv_fields{0};
  std::atomic<std::uint64_t> json_values{0};
  std::atomic<std::uint64_t> sheet_cells{0};
};
ReaderCounts& reader_counts();

// An I/O error of reading a table file: it names the file, "{path}: {system message}".
core::CoreError table_read_error(const std::filesystem::path& path, int err);

// `label` names the purpose in the size message ("对比", "编辑").
core::CoreResult<std::string> read_table_text_file(const std::filesystem::path& path, std::string_view label);

core::CoreResult<char> resolve_csv_delimiter(std::string_view text, const std::optional<std::string>& delimiter);

core::CoreResult<LoadedTable> parse_table_text(std::string_view text, bool is_json,
                                               const std::optional<std::string>& delimiter, bool has_header);

// Records of the dialect: quote '"', no escape, LF / CR / CRLF end a record, empty lines skipped, text after
// a closing quote kept, an open quote at the end of the text closes there.
class CsvReader {
 public:
  // A record stops at `max_fields` + 1 fields: the rest of it is not split, and `cut_short` says so.
  CsvReader(std::string_view text, char delimiter, std::size_t max_fields = SIZE_MAX)
      : text_(text), delim_(delimiter), max_fields_(max_fields) {}
  // False at the end of the text.
  bool next(std::vector<std::string>& record);
  bool cut_short() const { return cut_short_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  char delim_;
  std::size_t max_fields_;
  bool cut_short_ = false;
};

// Fields joined by the delimiter, quoted only when they hold the delimiter, a quote, CR or LF; a record
// that would be empty is written as "". Each record ends with LF.
void append_csv_record(std::string& out, const std::vector<std::string>& record, char delimiter);

}  // namespace paravonix::table
