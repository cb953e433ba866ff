// The ODS reader: content.xml read once for the sheet names and again for the one sheet asked for, with
// repeated rows and columns kept as runs.
#include <charconv>
#include <cstring>

#include "lib/workbook_reader.hpp"

namespace paravonix::table::detail {
namespace {

// Caps one repeat count at 1,048,576, which bounds how far a single attribute can move the
// position.
constexpr std::uint64_t kMaxOdsRepeat = 1u << 20;

// A missing, unreadable, zero or overflowing count reads as 1, so an element always takes up at
// least one place.
std::uint64_t repeat_attr(const char** a, std::string_view local) {
  const char* r = find_attr(a, local);
  if (!r) return 1;
  std::uint64_t v = 0;
  auto res = std::from_chars(r, r + std::strlen(r), v);
  if (res.ec != std::errc() || v == 0) return 1;
  return std::min(v, kMaxOdsRepeat);
}

// Collects sheet names at table depth 1 and, for the wanted sheet, its cells. A cell is built up
// between its start and end tags, waits in row_runs until the row ends, and then goes to the
// builder with the row's repeat count. row and col hold the position of the next row and cell in
// the sheet. Tables nested inside a cell raise table_depth, and their contents are ignored.
struct ContentXml : XmlHandler {
  // Names only, or the cells of the first sheet named `wanted`.
  bool names_only = true;
  std::string wanted;
  std::vector<std::string> names;
  SheetBuilder sheet;

  int table_depth = 0;
  bool in_wanted = false;
  std::uint64_t row = 0, col = 0;
  std::uint64_t row_repeat = 1;
  // Current cell.
  bool in_cell = false;
  std::uint64_t col_repeat = 1;
  SheetCell cell;
  bool from_text = false;  // string and error cells take their text from <text:p>
  std::string cell_text;
  int p_count = 0;
  int in_p = 0;
  int in_annotation = 0;
  // Runs of the current row, placed when the row ends (its repeat count is known at its start).
  std::vector<CellRun> row_runs;

  void start(std::string_view name, const char** a) override {
    auto l = local_name(name);
    if (l == "table" && ns_of(name).find("table") != std::string_view::npos) {
      ++table_depth;
      if (table_depth == 1) {
        const char* n = find_attr(a, "name");
        names.emplace_back(n ? n : "");
        // wanted_done keeps a later sheet of the same name from adding its cells to the first
        // one's.
        in_wanted = !names_only && names.back() == wanted && !wanted_done;
        row = 0;
      }
      return;
    }
    if (!in_wanted || table_depth != 1) return;
    if (l == "table-row") {
      row_repeat = repeat_attr(a, "number-rows-repeated");
      col = 0;
      row_runs.clear();
    } else if (l == "table-cell" || l == "covered-table-cell") {
      in_cell = true;
      col_repeat = repeat_attr(a, "number-columns-repeated");
      cell = SheetCell{};
      cell_text.clear();
      p_count = 0;
      from_text = false;
      const char* vt = find_attr(a, "value-type", "office");
      const char* cvt = find_attr(a, "value-type", "calcext");
      // The calcext type is tested first, so a cell marked as an error there is an error whatever
      // its office type says.
      if (cvt && std::strcmp(cvt, "error") == 0) {
        cell.kind = SheetCell::Kind::error;
        from_text = true;
      } else if (vt) {
        std::string_view t = vt;
        if (t == "float" || t == "percentage" || t == "currency") {
          const char* v = find_attr(a, "value", "office");
          double d = 0;
          // A missing or unreadable value leaves the cell as it was reset above.
          if (v && std::from_chars(v, v + std::strlen(v), d).ec == std::errc()) cell = number_cell(d);
        } else if (t == "boolean") {
          const char* v = find_attr(a, "boolean-value", "office");
          cell = bool_cell(v && std::strcmp(v, "true") == 0);
        } else if (t == "date") {
          const char* v = find_attr(a, "date-value", "office");
          if (v) cell = text_cell(SheetCell::Kind::date_iso, v);
        } else if (t == "time") {
          const char* v = find_attr(a, "time-value", "office");
          if (v) cell = text_cell(SheetCell::Kind::duration_iso, v);
        } else if (t == "string") {
          const char* v = find_attr(a, "string-value", "office");
          cell = string_cell(v ? v : "");
          // The paragraphs are used only when there is no string-value attribute.
          from_text = !v;
        }
      }
    } else if (in_cell && l == "annotation") {
      ++in_annotation;
    } else if (in_cell && !in_annotation && l == "p") {
      // The break goes before every paragraph but the first, so "a", an empty one and "b" give
      // "a\n\nb".
      if (p_count++) cell_text.push_back('\n');
      ++in_p;
    } else if (in_p && l == "s") {
      const char* c = find_attr(a, "c");
      std::uint64_t n = 1;
      // On failure from_chars leaves n alone, so an unreadable count stands for one space. The
      // 4096 below bounds what one element can add.
      if (c) std::from_chars(c, c + std::strlen(c), n);
      cell_text.append(std::min<std::uint64_t>(n, 4096), ' ');
    } else if (in_p && l == "tab") {
      cell_text.push_back('\t');
    } else if (in_p && l == "line-break") {
      cell_text.push_back('\n');
    }
  }
  bool wanted_done = false;
  void end(std::string_view name) override {
    auto l = local_name(name);
    if (l == "table" && ns_of(name).find("table") != std::string_view::npos) {
      if (table_depth == 1 && in_wanted) {
        in_wanted = false;
        wanted_done = true;
      }
      --table_depth;
      return;
    }
    if (!in_wanted || table_depth != 1) return;
    if (l == "annotation") {
      --in_annotation;
    } else if (l == "p" && in_p) {
      --in_p;
    } else if ((l == "table-cell" || l == "covered-table-cell") && in_cell) {
      in_cell = false;
      if (from_text) cell.text = cell_text;
      // An empty cell stores nothing but still advances col. The 0 and the 1 are not used later,
      // because the row end passes row and row_repeat instead.
      if (cell.kind != SheetCell::Kind::empty) row_runs.push_back(CellRun{0, col, 1, col_repeat, std::move(cell)});
      col += col_repeat;
    } else if (l == "table-row") {
      // Repeated empty rows only move the position.
      for (auto& r : row_runs) {
        // A cell at column 2 repeated 4 times in a row repeated 3 times is added as a single 3 by
        // 4 run. If the builder refuses a run, parsing is told to stop and the rest of the row is
        // dropped.
        if (!sheet.add(row, r.col, std::move(r.cell), row_repeat, r.cols)) {
          stop = true;
          return;
        }
      }
      row_runs.clear();
      row += row_repeat;
    }
  }
  void text(std::string_view t) override {
    // Text outside paragraphs, such as the white space between tags, is dropped, and so is the
    // text of annotations.
    if (in_p && !in_annotation) cell_text.append(t);
  }
};

class OdsBook final : public ZipBook {
 public:
  // This first pass leaves names_only set, so in_wanted stays false and no cells are built.
  static OpenResult open(OwnedBytes b) {
    auto wb = std::unique_ptr<OdsBook>(new OdsBook(std::move(b)));
    if (auto e = wb->open_archive(); !e.empty()) return std::unexpected(e);
    ContentXml c;
    if (auto e = parse_zip_xml(*wb->zip_, "content.xml", c, wb->budget_); !e.empty()) return std::unexpected(e);
    wb->names_ = std::move(c.names);
    return std::unique_ptr<Workbook>(std::move(wb));
  }

 private:
  using ZipBook::ZipBook;

  // Parses content.xml from the start on each call and finds the sheet by its name. The index must
  // be below the number of names found by open.
  SheetResult read_sheet_at(std::size_t index) override {
    ContentXml c;
    c.names_only = false;
    c.wanted = names_[index];
    if (auto e = parse_zip_xml(*zip_, "content.xml", c, budget_); !e.empty()) return std::unexpected(e);
    return c.sheet.take();
  }
};

}  // namespace

OpenResult open_ods(OwnedBytes b) { return OdsBook::open(std::move(b)); }

}  // namespace paravonix::table::detail
