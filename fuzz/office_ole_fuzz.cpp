// Word 97-2003 and PowerPoint 97-2003 files (OLE2), and what the .doc reader accepts in their place (RTF, HTML,
// Word 2003 XML, a DOCX package). The first byte picks the kind.
#include "fuzz_input.hpp"
#include "paravonix/core/document.hpp"

using namespace paravonix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in{data, size};
  const char* name = (in.take_byte() & 1) ? "f.ppt" : "f.doc";
  core::DocumentExtractOptions options;
  auto r = core::extract_document_text(name, in.bytes(), options);
  if (!r) fuzz::fail("a document name was not read as a document");
  return 0;
}
