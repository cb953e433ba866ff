#pragma once
// The decoders the document readers need, over the shared text decoding.
#include <string>
#include <string_view>

#include "paravonix/core/document.hpp"

namespace paravonix::core::docdecode {

// The whole text with its encoding detected (byte-order mark, else detection), as text files are read.
std::string decode_detected(ByteView bytes);
// One of "Shift_JIS", "gb18030", "EUC-KR", "Big5", "UTF-8", "windows-1252", "UTF-16LE", "UTF-16BE";
// malformed sequences become U+FFFD.
std::string decode_as(std::string_view encoding, ByteView bytes);

}  // namespace paravonix::core::docdecode
