#pragma once
// What the workbook reader targets do with their bytes: open them, then read every sheet and every cell's text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "paravonix/table/table_load.hpp"
#include "paravonix/table/workbook.hpp"

namespace paravonix::fuzz {

using OpenWorkbookBytes = decltype(&table::open_xlsx_bytes);

inline int read_every_sheet(OpenWorkbookBytes open, const std::uint8_t* data, std::size_t size) {
  auto wb = open(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!wb) return 0;
  for (const auto& name : (*wb)->sheet_names()) {
    auto sheet = (*wb)->read_sheet(name);
    if (!sheet) continue;
    for (const auto& run : sheet->runs) (void)table::cell_to_text(run.cell);
  }
  return 0;
}

}  // namespace paravonix::fuzz
