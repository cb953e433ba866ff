/*
 * Turns a path into a LoadedTable of text cells. load_table_file checks the path, the file kind
 * and the size, then the extension decides the route: for a workbook one sheet is picked and its
 * cells become strings, while other files are decoded and go to parse_table_text. Zip-based
 * workbooks must pass check_spreadsheet_zip_budget before a reader gets their bytes. The row,
 * column and cell limits are tested ahead of the grid allocation they guard.
 */
#include "paravonix/table/table_load.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "paravonix/core/encoding.hpp"
#include "paravonix/core/file_io.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/zip.hpp"
#include "paravonix/table/table_text.hpp"

namespace paravonix::table {

using core::CoreError;

namespace {

constexpr std::uint64_t kMaxSheetRows = 500'000;

// Writes the shortest fixed-notation digits that read back as v, so 1e21 becomes a 1 with 21 zeros
// and not an exponent. The zero test also turns -0.0 into 0.
std::string plain_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0) return "0";
  // The longest results, for values near the smallest doubles, stay under 350 characters, so the
  // conversion fits and its error code needs no test.
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// Respells a sheet's error names, so #DIV/0! becomes #Div0; an unlisted name passes through
// unchanged.
std::string error_text(std::string_view e) {
  static const std::pair<std::string_view, std::string_view> map[] = {
      {"#DIV/0!", "#Div0"}, {"#N/A", "#NA"},     {"#NAME?", "#Name"},   {"#NULL!", "#Null"},
      {"#NUM!", "#Num"},    {"#REF!", "#Ref"},   {"#VALUE!", "#Value"}, {"#GETTING_DATA", "#GettingData"},
  };
  for (const auto& [k, v] : map)
    if (e == k) return std::string(v);
  return std::string(e);
}

}  // namespace

std::string cell_to_text(const SheetCell& c) {
  switch (c.kind) {
    case SheetCell::Kind::empty: return {};
    case SheetCell::Kind::integer: return std::to_string(c.i);
    case SheetCell::Kind::floating:
      // Whole numbers take the integer route: 3.0 gives 3. The 1e15 bound keeps the cast inside
      // int64_t, since converting an out-of-range double is undefined.
      if (std::isfinite(c.f) && c.f == std::trunc(c.f) && std::fabs(c.f) < 1e15)
        return std::to_string(static_cast<std::int64_t>(c.f));
      return plain_decimal(c.f);
    case SheetCell::Kind::date_serial: return plain_decimal(c.f);
    case SheetCell::Kind::string:
    case SheetCell::Kind::date_iso:
    case SheetCell::Kind::duration_iso: return c.text;
    case SheetCell::Kind::boolean: return c.b ? "true" : "false";
    case SheetCell::Kind::error: return error_text(c.text);
  }
  return {};
}

std::vector<std::string> cells_to_text(const std::vector<SheetCell>& row) {
  std::vector<std::string> out;
  out.reserve(row.size());
  for (const auto& c : row) out.push_back(cell_to_text(c));
  return out;
}

// Names match byte for byte, case included. No request and no match both give nullopt, which
// load_workbook turns into the first sheet.
std::optional<std::string> select_sheet_name(const std::optional<std::string>& requested,
                                             const std::vector<std::string>& names) {
  if (!requested) return std::nullopt;
  for (const auto& n : names)
    if (n == *requested) return n;
  return std::nullopt;
}

// Returns the lower-cased part after the last dot: Report.XLSX gives xlsx. A name whose only dot
// comes first, such as .csv, gives nullopt, while a trailing dot gives an empty extension.
std::optional<std::string> table_file_extension(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name == "..") return std::nullopt;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string ext = name.substr(dot + 1);
  if (!core::is_valid_utf8(ext)) return std::nullopt;
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

core::CoreResult<void> check_spreadsheet_zip_budget(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(table_read_error(path, errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // close may overwrite errno, so the value is kept first.
    const int e = errno;
    ::close(fd);
    return std::unexpected(table_read_error(path, e));
  }
  // Only the end record and the directory are read; the count in the message is the one the reader
  // refused, never a second parse of the file's own words.
  std::uint64_t declared = 0;
  auto zip = core::zip::ZipArchive::open(core::zip::file_source(fd, static_cast<std::uint64_t>(st.st_size)),
                                         kMaxWorkbookEntries, &declared);
  if (!zip) {
    if (zip.error() == core::zip::kTooManyEntries)
      return std::unexpected(CoreError::too_large(
          fmt::format("工作簿内部成员数量 ({0}) 超过安全上限 ({1}) / The workbook holds {0} members, over the safety limit of {1}",
                      declared, kMaxWorkbookEntries)));
    // Any other archive error is no budget matter and passes here; load_workbook opens the file
    // next and returns the error if its reader refuses it.
    return {};
  }
  std::uint64_t total = 0;
  for (const auto& e : zip->entries()) {
    // The sum sticks at UINT64_MAX instead of wrapping, so a huge declared size cannot turn into a
    // small total that passes the test below.
    total = e.uncompressedSize > UINT64_MAX - total ? UINT64_MAX : total + e.uncompressedSize;
    if (total > kMaxWorkbookDeclaredBytes)
      return std::unexpected(CoreError::too_large(
          "工作簿解压体积超过安全上限 (512 MB)，疑似压缩炸弹 / Spreadsheet exceeds uncompressed safety budget"));
  }
  return {};
}

namespace {

std::expected<std::unique_ptr<Workbook>, std::string> open_workbook_bytes(std::string_view bytes, std::string_view ext) {
  if (bytes.empty()) return std::unexpected("the file is empty");
  if (ext == "ods") return open_ods_bytes(bytes);
  if (ext == "xls") return open_xls_bytes(bytes);
  if (ext == "xlsb") return open_xlsb_bytes(bytes);
  return open_xlsx_bytes(bytes);
}

core::CoreResult<LoadedTable> load_workbook(const std::filesystem::path& path, const std::string& ext,
                                            const std::optional<std::string>& sheet, bool has_header) {
  // Read here, so that a file that cannot be read is an I/O error naming it, not a workbook that fails to open.
  auto bytes = read_table_text_file(path, "对比");
  if (!bytes) return std::unexpected(bytes.error());
  auto wb = open_workbook_bytes(*bytes, ext);
  if (!wb) return std::unexpected(CoreError::parse(fmt::format("打开 Excel 工作簿失败: {0} / Failed to open the Excel workbook: {0}", wb.error())));
  LoadedTable t;
  const auto& names = (*wb)->sheet_names();
  if (names.empty()) return t;
  std::string chosen = select_sheet_name(sheet, names).value_or(names.front());
  auto data = (*wb)->read_sheet(chosen);
  if (!data) return std::unexpected(CoreError::parse(fmt::format("读取工作表 {0} 失败: {1} / Failed to read the worksheet {0}: {1}", chosen, data.error())));
  // Set before the empty-range return, so a sheet without cells still reports the sheet names and
  // which one was chosen.
  t.sheets = names;
  t.activeSheet = chosen;
  if (data->empty()) return t;
  // Both bounds are inclusive: rows 3 to 7 make 5. The table starts at the first row and column of
  // this range, not at the sheet's corner.
  const std::uint64_t rows = data->last_row - data->first_row + 1;
  const std::uint64_t cols = data->last_col - data->first_col + 1;
  if (data->cut_short) {
    // The reader stopped at the cell that took the range past a limit: the counts are those read so far.
    if (rows > kMaxSheetRows + (has_header ? 1 : 0))
      return std::unexpected(CoreError::too_large(fmt::format(
          "工作表 {0} 行数 (多于 {1}) 超过上限 {1} 行 / The worksheet {0} has more than {1} rows, over the limit of {1}",
          chosen, kMaxSheetRows)));
    if (cols > kMaxTableColumns)
      return std::unexpected(CoreError::too_large(fmt::format(
          "工作表 {0} 列数 (多于 {1}) 超过上限 {1} 列 / The worksheet {0} has more than {1} columns, over the limit of {1}",
          chosen, kMaxTableColumns)));
    return std::unexpected(CoreError::too_large(fmt::format(
        "工作表 {0} 单元格总数 (多于 {1}) 超过上限 {1} / The worksheet {0} has more than {1} cells, over the limit of {1}",
        chosen, kMaxTableCells)));
  }
  // A header row does not count against the limit, so 500,001 rows pass with has_header and
  // 500,000 without.
  if (rows > kMaxSheetRows + (has_header ? 1 : 0))
    return std::unexpected(
        CoreError::too_large(fmt::format("工作表 {0} 行数 ({1}) 超过上限 {2} 行 / The worksheet {0} has {1} rows, over the limit of {2}",
                                    chosen, rows, kMaxSheetRows)));
  if (cols > kMaxTableColumns)
    return std::unexpected(
        CoreError::too_large(fmt::format("工作表 {0} 列数 ({1}) 超过上限 {2} 列 / The worksheet {0} has {1} columns, over the limit of {2}",
                                    chosen, cols, kMaxTableColumns)));
  if (rows * cols > kMaxTableCells)
    return std::unexpected(
        CoreError::too_large(fmt::format("工作表 {0} 单元格总数 ({1}) 超过上限 {2} / The worksheet {0} has {1} cells, over the limit of {2}",
                                    chosen, rows * cols, kMaxTableCells)));
  std::vector<TableRow> grid(rows, TableRow(cols));
  // A run is one cell repeated over a block, converted to text once. With first_row 4 and
  // first_col 1, a run at row 4, column 2 of 1 row by 3 columns fills grid[0][1] to grid[0][3].
  // Cells that no run covers keep their empty string.
  for (const auto& run : data->runs) {
    std::string text = cell_to_text(run.cell);
    for (std::uint64_t r = 0; r < run.rows; ++r)
      for (std::uint64_t c = 0; c < run.cols; ++c)
        grid[run.row + r - data->first_row][run.col + c - data->first_col] = text;
  }
  if (has_header) {
    t.headers = std::move(grid.front());
    grid.erase(grid.begin());
  } else {
    t.headers = default_column_names(cols);
  }
  t.rows = std::move(grid);
  return t;
}

}  // namespace

// The sheet argument matters for workbooks and the delimiter for delimited text. A path without a
// usable extension is read as delimited text.
core::CoreResult<LoadedTable> load_table_file(const std::filesystem::path& path, const std::optional<std::string>& sheet,
                                              const std::optional<std::string>& delimiter, bool has_header) {
  if (auto v = core::validate_user_path(path); !v) return std::unexpected(v.error());
  struct stat st {};
  // A FIFO would block the read: it is refused by kind, as a folder is, before anything is opened.
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(core::non_regular_file_error(core::display_path(path), errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(core::non_regular_file_error(core::display_path(path), 0));
  // read_table_text_file applies the same limit to the bytes it gets, which covers a file that
  // grows after this check.
  if (static_cast<std::uint64_t>(st.st_size) > kMaxTableFileBytes)
    return std::unexpected(
        CoreError::too_large(fmt::format("{0} 超过表格对比文件大小上限 128 MB / {0} exceeds the 128 MB table compare file size limit",
                                    core::display_path(path))));
  auto ext = table_file_extension(path);
  const std::string e = ext.value_or("");
  if (e == "xlsx" || e == "xlsm" || e == "xlsb" || e == "ods") {
    if (auto b = check_spreadsheet_zip_budget(path); !b) return std::unexpected(b.error());
    return load_workbook(path, e, sheet, has_header);
  }
  // An xls file is not a zip container, so the zip budget does not apply.
  if (e == "xls") return load_workbook(path, e, sheet, has_header);
  auto bytes = read_table_text_file(path, "对比");
  if (!bytes) return std::unexpected(bytes.error());
  auto decoded = core::decode_text_owned(std::move(*bytes), std::nullopt);
  return parse_table_text(decoded.content, e == "json", delimiter, has_header);
}

}  // namespace paravonix::table
