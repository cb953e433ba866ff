// The file-level table loader: the first byte picks the file name's extension (and so the reader, the
// workbook budget check included) and the header switch, the rest is the file. A table that loads
// compares equal to itself, or fails with the answer bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.hpp"
#include "paravonix/table/table_compare.hpp"
#include "paravonix/table/table_load.hpp"
#include "scratch_dir.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  paravonix::fuzz::Input in{data, size};
  const std::uint8_t sel = in.take_byte();
  static const char* const kExt[] = {"csv", "json", "xlsx", "xlsm", "xlsb", "xls", "ods", "tsv"};
  const auto file = in.text();
  const auto path = paravonix::fuzz::scratch_file(std::string("t.") + kExt[sel & 7], file.data(), file.size());
  const bool header = (sel & 8) == 0;
  std::optional<std::string> sheet;
  if (sel & 16) sheet = "Second";
  auto t = paravonix::table::load_table_file(path, sheet, std::nullopt, header);
  if (!t) return 0;
  if (t->activeSheet && std::find(t->sheets.begin(), t->sheets.end(), *t->activeSheet) == t->sheets.end())
    paravonix::fuzz::fail("active sheet not among the sheets");
  paravonix::table::TableCompareOptions o;
  o.hasHeader = header;
  auto r = paravonix::table::compare_tables(*t, *t, o);
  if (!r) {
    if (r.error().kind != paravonix::core::CoreErrorKind::TooLarge) paravonix::fuzz::fail("compare failed otherwise");
    return 0;
  }
  if (r->stats.diffRows || r->stats.leftOnlyRows || r->stats.rightOnlyRows || r->rows.size() != t->rows.size())
    paravonix::fuzz::fail("a table differs from itself");
  for (const auto& row : r->rows)
    if (row.cells.size() != r->columns.size()) paravonix::fuzz::fail("row width differs from the columns");
  return 0;
}
