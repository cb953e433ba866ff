// The text decoders and encoders: bytes decoded under a label (or detected), which must give UTF-8; the text then
// encoded back for a save. The first byte picks the label.
#include "fuzz_input.hpp"
#include "paravonix/core/encoding.hpp"

using namespace paravonix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in{data, size};
  static constexpr const char* kLabels[] = {
      "",          "utf-8",  "utf-16le", "utf-16be", "gb18030", "gbk",    "big5",        "shift_jis",
      "euc-jp",    "iso-2022-jp", "euc-kr", "windows-1252", "iso-8859-2", "koi8-r", "x-user-defined",
      "replacement", "macintosh", "windows-874"};
  constexpr std::size_t kCount = sizeof kLabels / sizeof kLabels[0];
  const char* label = kLabels[in.take_byte() % kCount];
  std::optional<std::string_view> override;
  if (*label) override = label;
  core::DecodedText decoded = core::decode_text(in.text(), override);
  if (!core::is_valid_utf8(decoded.content)) fuzz::fail("decoded text is not UTF-8");
  if (decoded.content.find('\r') != std::string::npos) fuzz::fail("decoded text keeps a CR");
  const char* save_label = *label ? label : "utf-8";
  // The save's check agrees with the encoder: a text it passes is written without a character reference the
  // text did not already hold, and one it refuses gains one.
  auto references = [](std::string_view s) {
    std::size_t n = 0;
    for (std::size_t at = s.find("&#"); at != std::string_view::npos; at = s.find("&#", at + 2)) ++n;
    return n;
  };
  const core::Encoding& e = *core::parse_encoding_label(save_label).encoding;
  const bool refused = core::first_unencodable_char(e, decoded.content).has_value();
  // UTF-16 code units may be any bytes, "&#" among them, and so may ISO-2022-JP's pairs of 7-bit bytes; the
  // Unicode encodings write every character anyway. Every other encoder writes '&' and '#' only for themselves.
  const bool unicode = &e == &core::utf8_encoding() || &e == &core::utf16le_encoding() ||
                       &e == &core::utf16be_encoding() || &e == &core::replacement_encoding();
  const bool seven_bit_pairs = core::encoding_canonical_name(e) == "ISO-2022-JP";
  const bool referenced = !unicode && references(core::encode_html(e, decoded.content)) > references(decoded.content);
  if (!seven_bit_pairs && refused != referenced) fuzz::fail("the save's check and the encoder disagree on a character");
  (void)core::encode_text_for_save(decoded.content, save_label, "CRLF", true);
  // The raw bytes as text: the encoders read bad UTF-8 as U+FFFD.
  (void)core::encode_text_for_save(in.text(), save_label, "LF", false);
  return 0;
}
