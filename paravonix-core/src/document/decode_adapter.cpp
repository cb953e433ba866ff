#include "document/decode_adapter.hpp"

#include <unicode/ucnv.h>
#include <uchardet/uchardet.h>

#include <memory>

#include "document/text_util.hpp"

namespace paravonix::core::docdecode {

namespace {

std::string icu_decode(const char* name, ByteView b) {
  UErrorCode st = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> cnv(ucnv_open(name, &st), &ucnv_close);
  if (U_FAILURE(st)) {
    std::string out;
    doctext::append_windows1252(out, b);
    return out;
  }
  ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &st);
  std::string out;
  out.reserve(b.size() * 3 / 2);
  const char* src = reinterpret_cast<const char*>(b.data());
  const char* srcEnd = src + b.size();
  UChar buf[4096];
  std::string tmp;
  for (;;) {
    UChar* dst = buf;
    st = U_ZERO_ERROR;
    ucnv_toUnicode(cnv.get(), &dst, buf + 4096, &src, srcEnd, nullptr, true, &st);
    const std::size_t units = static_cast<std::size_t>(dst - buf);
    // Re-use the UTF-16LE path so surrogate pairs split across chunks are rare; keep a pending high half.
    for (std::size_t i = 0; i < units; ++i) {
      char32_t v = buf[i];
      if (v >= 0xD800 && v <= 0xDBFF && i + 1 < units && buf[i + 1] >= 0xDC00 && buf[i + 1] <= 0xDFFF) {
        v = 0x10000 + ((v - 0xD800) << 10) + (buf[i + 1] - 0xDC00);
        ++i;
      } else if (v >= 0xD800 && v <= 0xDFFF) {
        v = 0xFFFD;
      }
      doctext::append_utf8(out, v);
    }
    if (st != U_BUFFER_OVERFLOW_ERROR) break;
  }
  return out;
}

}  // namespace

std::string decode_as(std::string_view enc, ByteView b) {
  if (enc == "UTF-8") return doctext::utf8_lossy(b);
  if (enc == "windows-1252") {
    std::string out;
    doctext::append_windows1252(out, b);
    return out;
  }
  if (enc == "UTF-16LE") {
    std::string out;
    doctext::append_utf16le(out, b, true);
    if (b.size() % 2) doctext::append_utf8(out, 0xFFFD);
    return out;
  }
  if (enc == "UTF-16BE") {
    std::string swapped(b.size() & ~std::size_t{1}, '\0');
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) swapped[i] = static_cast<char>(b[i + 1]), swapped[i + 1] = static_cast<char>(b[i]);
    std::string out;
    doctext::append_utf16le(out, ByteView(reinterpret_cast<const std::uint8_t*>(swapped.data()), swapped.size()), true);
    if (b.size() % 2) doctext::append_utf8(out, 0xFFFD);
    return out;
  }
  if (enc == "Shift_JIS") return icu_decode("windows-31j", b);
  if (enc == "gb18030") return icu_decode("gb18030", b);
  if (enc == "EUC-KR") return icu_decode("windows-949", b);
  if (enc == "Big5") return icu_decode("windows-950", b);
  return icu_decode(std::string(enc).c_str(), b);
}

std::string decode_detected(ByteView b) {
  if (b.size() >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return decode_as("UTF-8", b.subspan(3));
  if (b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE) return decode_as("UTF-16LE", b.subspan(2));
  if (b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF) return decode_as("UTF-16BE", b.subspan(2));
  std::string asUtf8 = doctext::utf8_lossy(b);
  if (asUtf8.find("\xEF\xBF\xBD") == std::string::npos) return asUtf8;
  std::string guess = "windows-1252";
  if (uchardet_t ud = uchardet_new()) {
    if (uchardet_handle_data(ud, reinterpret_cast<const char*>(b.data()), b.size()) == 0) {
      uchardet_data_end(ud);
      const char* cs = uchardet_get_charset(ud);
      if (cs && *cs) guess = cs;
    }
    uchardet_delete(ud);
  }
  if (guess == "ASCII" || guess == "UTF-8") guess = "windows-1252";
  return decode_as(guess, b);
}

}  // namespace paravonix::core::docdecode
