// Table files from outside through the file-level loader the compare uses: the reader chosen by extension, the
// bomb guard of zip-based workbooks, the worksheet choice by name, the delimiter option, the header row and the
// cells' texts. A table that loads keeps within the row and column caps and names its active sheet among its sheets.
// Input: a byte of shape (extension, header, delimiter option), the sheet name as a length-prefixed part (empty:
// none), then the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_input.hpp"
#include "paravonix/table/table_load.hpp"
#include "paravonix/table/table_text.hpp"
#include "scratch_dir.hpp"

namespace pt = paravonix::table;
using paravonix::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  paravonix::fuzz::Input in{data, size};
  const std::uint8_t shape = in.take_byte();
  const std::string sheet_text(in.take_part());
  const auto file = in.text();
  static const char* const names[] = {"t.csv", "t.tsv", "t.json", "t.xlsx", "t.xls", "t.xlsb", "t.ods", "t.txt"};
  const auto path = paravonix::fuzz::scratch_file(names[shape & 7], file.data(), file.size());
  const bool has_header = shape & 8;
  static const char* const delims[] = {nullptr, ",", ";", "\t", "|", "tab", "", nullptr};
  const std::optional<std::string> delimiter =
      delims[(shape >> 4) & 7] ? std::optional<std::string>(delims[(shape >> 4) & 7]) : std::nullopt;
  const std::optional<std::string> sheet = sheet_text.empty() ? std::nullopt : std::optional<std::string>(sheet_text);

  auto t = pt::load_table_file(path, sheet, delimiter, has_header);
  if (!t) return 0;
  if (t->rows.size() > pt::kMaxTableRows || t->headers.size() > pt::kMaxTableColumns)
    fail("a loaded table passed the row or column cap");
  if (t->activeSheet && std::find(t->sheets.begin(), t->sheets.end(), *t->activeSheet) == t->sheets.end())
    fail("the active sheet is not one of the sheets");
  (void)pt::select_sheet_name(sheet, t->sheets);
  return 0;
}
