#include "document/decode_adapter.hpp"

#include "paravonix/core/encoding.hpp"

namespace paravonix::core::docdecode {

namespace {
std::string_view chars(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }
}  // namespace

std::string decode_as(std::string_view encoding, ByteView bytes) {
  const Encoding* e = encoding_for_label(encoding);
  return decode_without_bom(e ? *e : windows1252_encoding(), chars(bytes));
}

std::string decode_detected(ByteView bytes) { return decode_text(chars(bytes), std::nullopt).content; }

}  // namespace paravonix::core::docdecode
