#pragma once
// What the four workbook readers share: the bytes and the sheet list of a book, the OOXML relationship
// targets, and the one builder every reader hands its cells to.
#include <algorithm>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/xml_stream.hpp"
#include "paravonix/core/zip.hpp"
#include "paravonix/table/table_text.hpp"
#include "paravonix/table/workbook.hpp"

namespace paravonix::table::detail {

using OpenResult = std::expected<std::unique_ptr<Workbook>, std::string>;
using SheetResult = std::expected<SheetData, std::string>;

// The file read from a path is owned; bytes the caller holds are only viewed.
struct OwnedBytes {
  std::string owned;
  std::string_view bytes;
};

// Cells kept in memory while reading are bounded: past this count the used range cannot pass the loader's
// cell limit anyway, so reading stops and the loader's range checks report it.
constexpr std::size_t kMaxKeptRuns = 10'000'001;
// The loader's range limits, the row limit with room for a header row: a range past one of them is refused
// whatever the rest of the sheet holds, so reading stops at the cell that passes it.
constexpr std::uint64_t kMaxRangeRows = 500'001;
constexpr std::uint64_t kMaxRangeColumns = 4'096;
constexpr std::uint64_t kMaxRangeCells = 10'000'000;

// Turns the cells a reader finds into a sheet's runs and used range.
class SheetBuilder {
 public:
  SheetBuilder() = default;
  SheetBuilder(const SheetBuilder&) = delete;
  SheetBuilder& operator=(const SheetBuilder&) = delete;
  ~SheetBuilder() { reader_counts().sheet_cells.fetch_add(added_, std::memory_order_relaxed); }

  // `rows` x `cols` copies of `cell` from (row, col). False, keeping nothing, once the bound is reached or
  // the range passes a limit.
  bool add(std::uint64_t row, std::uint64_t col, SheetCell cell, std::uint64_t rows = 1, std::uint64_t cols = 1) {
    if (data_.cut_short) return false;
    ++added_;
    if (data_.runs.size() >= kMaxKeptRuns) {
      data_.cut_short = true;
      return false;
    }
    const std::uint64_t last_row = row + rows - 1, last_col = col + cols - 1;
    if (data_.runs.empty()) {
      data_.first_row = row;
      data_.first_col = col;
      data_.last_row = last_row;
      data_.last_col = last_col;
    } else {
      data_.first_row = std::min(data_.first_row, row);
      data_.first_col = std::min(data_.first_col, col);
      data_.last_row = std::max(data_.last_row, last_row);
      data_.last_col = std::max(data_.last_col, last_col);
    }
    data_.runs.push_back(CellRun{row, col, rows, cols, std::move(cell)});
    const std::uint64_t span_rows = data_.last_row - data_.first_row + 1;
    const std::uint64_t span_cols = data_.last_col - data_.first_col + 1;
    if (span_rows > kMaxRangeRows || span_cols > kMaxRangeColumns || span_rows * span_cols > kMaxRangeCells) {
      data_.cut_short = true;
      return false;
    }
    return true;
  }
  SheetData take() { return std::move(data_); }

 private:
  SheetData data_;
  std::uint64_t added_ = 0;
};

inline SheetCell number_cell(double v) {
  SheetCell c;
  c.kind = SheetCell::Kind::floating;
  c.f = v;
  return c;
}
inline SheetCell bool_cell(bool b) {
  SheetCell c;
  c.kind = SheetCell::Kind::boolean;
  c.b = b;
  return c;
}
// Strings, error values as written and ISO dates and durations.
inline SheetCell text_cell(SheetCell::Kind kind, std::string s) {
  SheetCell c;
  c.kind = kind;
  c.text = std::move(s);
  return c;
}
inline SheetCell string_cell(std::string s) { return text_cell(SheetCell::Kind::string, std::move(s)); }

// A book's bytes and worksheet names; a sheet is asked for by name and read by its place in the list.
class Book : public Workbook {
 public:
  const std::vector<std::string>& sheet_names() const override { return names_; }
  SheetResult read_sheet(const std::string& name) final {
    auto it = std::find(names_.begin(), names_.end(), name);
    if (it == names_.end()) return std::unexpected("no worksheet named " + name);
    return read_sheet_at(static_cast<std::size_t>(it - names_.begin()));
  }

 protected:
  explicit Book(OwnedBytes b) : bytes_(std::move(b)) {
    if (!bytes_.owned.empty()) bytes_.bytes = bytes_.owned;
  }
  virtual SheetResult read_sheet_at(std::size_t index) = 0;
  std::string_view bytes() const { return bytes_.bytes; }

  std::vector<std::string> names_;

 private:
  OwnedBytes bytes_;
};

// A book inside a ZIP package, all of its entries inflating under one budget.
class ZipBook : public Book {
 protected:
  using Book::Book;
  // "" once the archive is open, else the error text.
  std::string open_archive();

  std::optional<core::zip::ZipArchive> zip_;
  InflateBudget budget_{kMaxWorkbookInflatedBytes};
};

struct RelsXml : XmlHandler {
  std::unordered_map<std::string, std::string> targets;
  void start(std::string_view name, const char** a) override;
  void end(std::string_view) override {}
  void text(std::string_view) override {}
};

// The part a relationship target names, from the folder of its source part ("xl/"), or from the package
// root when it starts with '/'. "." and ".." steps are resolved; none when the target climbs above the root.
std::optional<std::string> resolve_part_name(std::string_view source_folder, std::string_view target);

// An OOXML book (XLSX, XLSB): each sheet's part and the shared strings, read once.
class OoxmlBook : public ZipBook {
 protected:
  using ZipBook::ZipBook;
  // The sheet's part is its relationship's target, or "xl/worksheets/sheet<n>.<ext>" when the id has none.
  void add_sheet(std::string name, const std::string& rel_id, const RelsXml& rels, std::string_view ext);
  // "" or the error; fills `shared_` and sets `shared_loaded_`.
  virtual std::string load_shared_strings() = 0;
  virtual SheetResult read_part(const std::string& part) = 0;

  std::vector<std::string> shared_;
  bool shared_loaded_ = false;

 private:
  SheetResult read_sheet_at(std::size_t index) final;

  // Each sheet's part, or the error when its target is refused.
  std::vector<std::expected<std::string, std::string>> parts_;
};

OpenResult open_xlsx(OwnedBytes b);
OpenResult open_xlsb(OwnedBytes b);
OpenResult open_xls(OwnedBytes b);
OpenResult open_ods(OwnedBytes b);

}  // namespace paravonix::table::detail
