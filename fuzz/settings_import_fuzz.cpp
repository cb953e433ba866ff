// The importer of other compare tools' settings: filter files, project files and session XML. The first byte
// picks the file name the reader is chosen by.
#include "fuzz_input.hpp"
#include "paravonix/core/import_compat.hpp"

using namespace paravonix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in{data, size};
  static constexpr const char* kNames[] = {"rules.flt", "pair.WinMerge", "sessions.xml", "BCSessions.bcpkg"};
  const char* name = kNames[in.take_byte() % 4];
  auto result = core::import_external_text(name, in.text());
  (void)core::json::to_json(core::ExternalImportSummaryDto{result.sourceFormat, result.sessions.size(),
                                                            result.presets.size(), result.warnings, {}});
  return 0;
}
