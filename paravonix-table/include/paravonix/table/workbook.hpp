#pragma once
// Our own workbook readers (XLSX/XLSM, XLSB, XLS and ODS): worksheet names in order and one worksheet's cells with
// their kinds. Cells are kept as runs so that a repeated value counts in the used range before it is
// expanded; nothing a file declares sizes an allocation.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace paravonix::table {

// Bytes actually inflated from one workbook, over all its entries.
inline constexpr std::uint64_t kMaxWorkbookInflatedBytes = 536'870'912;

struct SheetCell {
  enum class Kind : std::uint8_t { empty, integer, floating, string, boolean, date_serial, date_iso, duration_iso, error };
  Kind kind = Kind::empty;
  std::int64_t i = 0;
  double f = 0;
  bool b = false;
  std::string text;  // string, ISO texts and the error value as written ("#DIV/0!")
};

// `rows` x `cols` copies of one cell starting at (row, col), 0-based.
struct CellRun {
  std::uint64_t row = 0;
  std::uint64_t col = 0;
  std::uint64_t rows = 1;
  std::uint64_t cols = 1;
  SheetCell cell;
};

struct SheetData {
  std::vector<CellRun> runs;  // cells holding a value only
  bool empty() const { return runs.empty(); }
  // The used range (inclusive); meaningful when not empty.
  std::uint64_t first_row = 0, last_row = 0, first_col = 0, last_col = 0;
  // Reading stopped at the first cell that took the range past a limit of the loader (or past the cells
  // kept in memory): the range is only the part read.
  bool cut_short = false;
};

class Workbook {
 public:
  virtual ~Workbook() = default;
  virtual const std::vector<std::string>& sheet_names() const = 0;
  // Errors are the reader's own texts.
  virtual std::expected<SheetData, std::string> read_sheet(const std::string& name) = 0;
};

// By the lower-cased extension ("xlsx", "xlsm", "xlsb", "xls", "ods"); errors are the reader's own texts.
std::expected<std::unique_ptr<Workbook>, std::string> open_workbook(const std::filesystem::path& path,
                                                                    std::string_view ext);

// Over bytes already in memory (the fuzz targets use these); `bytes` must outlive the workbook.
std::expected<std::unique_ptr<Workbook>, std::string> open_xlsx_bytes(std::string_view bytes);
std::expected<std::unique_ptr<Workbook>, std::string> open_ods_bytes(std::string_view bytes);
std::expected<std::unique_ptr<Workbook>, std::string> open_xlsb_bytes(std::string_view bytes);
std::expected<std::unique_ptr<Workbook>, std::string> open_xls_bytes(std::string_view bytes);

}  // namespace paravonix::table
