#pragma once
// Reader variants that also say whether they stopped collecting text at the character cap.
#include <string>

#include "paravonix/core/document.hpp"

namespace paravonix::core::docimpl {

struct CappedText {
  std::string text;
  bool stoppedEarly = false;  // text was left unread because the cap was reached
};

CoreResult<CappedText> ooxml_text(ByteView bytes, std::string_view main_part, bool presentation, bool include_extras);
CoreResult<CappedText> doc_text(ByteView bytes);
CoreResult<CappedText> ppt_text(ByteView bytes);

}  // namespace paravonix::core::docimpl

namespace paravonix::core::docimpl {
CoreResult<CappedText> pptx_text(ByteView bytes, bool include_extras);
// Lossy UTF-8, walked, cleaned.
std::string office_part_text(ByteView bytes);
}  // namespace paravonix::core::docimpl
