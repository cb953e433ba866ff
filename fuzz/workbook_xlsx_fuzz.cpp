// The XLSX workbook reader over any bytes: sheet names and every sheet's cells, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "paravonix/table/table_load.hpp"
#include "paravonix/table/workbook.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto wb = paravonix::table::open_xlsx_bytes(bytes);
  if (!wb) return 0;
  for (const auto& name : (*wb)->sheet_names()) {
    auto sheet = (*wb)->read_sheet(name);
    if (!sheet) continue;
    for (const auto& run : sheet->runs) (void)paravonix::table::cell_to_text(run.cell);
  }
  return 0;
}
