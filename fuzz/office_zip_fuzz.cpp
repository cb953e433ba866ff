// Office documents in ZIP packages: DOCX, PPTX, ODT and ODP, through the same entry the text reader uses. The
// first byte picks the kind.
#include "fuzz_input.hpp"
#include "paravonix/core/document.hpp"

using namespace paravonix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in{data, size};
  static constexpr const char* kNames[] = {"f.docx", "f.pptx", "f.odt", "f.odp"};
  const char* name = kNames[in.take_byte() % 4];
  core::DocumentExtractOptions options;
  auto r = core::extract_document_text(name, in.bytes(), options);
  if (!r) fuzz::fail("a document name was not read as a document");
  return 0;
}
