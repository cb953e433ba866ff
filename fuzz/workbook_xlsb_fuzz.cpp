// The XLSB workbook reader over any bytes: sheet names and every sheet's cells, never a crash.
#include "workbook_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return paravonix::fuzz::read_every_sheet(paravonix::table::open_xlsb_bytes, data, size);
}
