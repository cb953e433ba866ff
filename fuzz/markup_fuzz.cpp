// The markup readers over text: RTF, HTML and Word 2003 XML. The first byte picks the reader.
#include "fuzz_input.hpp"
#include "paravonix/core/document.hpp"

using namespace paravonix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in{data, size};
  switch (in.take_byte() % 3) {
    case 0: {
      core::DocumentExtractOptions options;
      auto r = core::extract_document_text("f.rtf", in.bytes(), options);
      if (!r) fuzz::fail("an RTF name was not read as a document");
      break;
    }
    case 1:
      (void)core::extract_html_text(in.text());
      break;
    default:
      (void)core::extract_word_xml_text(in.text());
      break;
  }
  return 0;
}
