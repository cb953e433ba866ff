#pragma once
// Bytes to Unicode text and back: the WHATWG encodings with their labels, byte-order marks, a charset
// guess for text that is not UTF-8, and line-ending styles. Text is held as UTF-8. Nothing here fails.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace paravonix::core {

// One encoding of the WHATWG Encoding Standard; the objects are fixed and process-wide.
struct Encoding;

struct ResolvedEncoding {
  const Encoding* encoding = nullptr;
  std::string display_name;
  bool wants_bom = false;
};

enum class LineEndingStyle : std::uint8_t { LF, CRLF, CR, MIXED };

struct DecodedText {
  std::string content;
  std::string encoding;  // display name
  bool has_bom = false;
  LineEndingStyle line_ending = LineEndingStyle::LF;
  // Bytes that were not valid in the encoding and show as U+FFFD in `content`.
  std::uint64_t invalid_bytes = 0;
};

// The standard's "get an encoding": labels are matched after trimming ASCII white space, in any ASCII
// case; nullptr when the label names no encoding.
const Encoding* encoding_for_label(std::string_view label);
std::string_view encoding_canonical_name(const Encoding& e);
const Encoding& utf8_encoding();
const Encoding& utf16le_encoding();
const Encoding& utf16be_encoding();
const Encoding& gb18030_encoding();
const Encoding& windows1252_encoding();
const Encoding& replacement_encoding();

// The standard's "decode": a leading UTF-8/UTF-16 byte-order mark overrides `e` and is dropped;
// malformed sequences become U+FFFD. The result is UTF-8.
std::string whatwg_decode(const Encoding& e, std::string_view bytes);
// The same without looking for a byte-order mark.
std::string decode_without_bom(const Encoding& e, std::string_view bytes);
// The standard's encoder with error mode "html" (unmappable characters as "&#N;"). UTF-16LE/BE are
// written as code units; replacement and UTF-8 as UTF-8. `text` is UTF-8 (bad sequences read as U+FFFD).
std::string encode_html(const Encoding& e, std::string_view text);
// The first character of `text` (UTF-8) that `e` cannot write as itself, with its 1-based line (LF, CR LF and CR
// each end a line): it has no bytes there, or its bytes read back as another character (`readsBackAs`); none when
// every character comes back whole. Saves refuse such a text rather than write "&#N;" or change the character.
struct UnencodableChar {
  std::uint32_t codePoint = 0;
  std::uint64_t line = 0;
  std::optional<std::uint32_t> readsBackAs;
  bool operator==(const UnencodableChar&) const = default;
};
std::optional<UnencodableChar> first_unencodable_char(const Encoding& e, std::string_view text);

// A charset guess for bytes that are not UTF-8; never the replacement encoding, windows-1252 when the
// input cannot be placed.
const Encoding& guess_encoding(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);
// The system's own name for the five encodings it names itself, else the canonical name.
std::string_view encoding_display_name(const Encoding& e);

ResolvedEncoding parse_encoding_label(std::string_view label);
DecodedText detect_and_decode_text(std::string_view bytes, std::optional<std::string_view> label);
DecodedText decode_text(std::string_view bytes, std::optional<std::string_view> label);
inline DecodedText decode_text(std::span<const std::uint8_t> bytes, std::optional<std::string_view> label) {
  return decode_text(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), label);
}
// decode_text over a buffer it may keep: valid UTF-8 becomes the content without a copy.
DecodedText decode_text_owned(std::string&& bytes, std::optional<std::string_view> label);
LineEndingStyle classify_line_endings(std::string_view text);
LineEndingStyle parse_line_ending(std::string_view label);
std::string_view line_ending_name(LineEndingStyle style);
std::string encode_text_for_save(std::string_view text, std::string_view encoding_label,
                                 std::string_view line_ending_label, bool with_bom);

// How many bytes of `bytes` (after a mark the route drops) are not valid in encoding `e`: each shows as U+FFFD
// when decoded. Exact for UTF-8; for other encodings the count of malformed sequences.
std::uint64_t invalid_byte_count(const Encoding& e, std::string_view bytes);

// A line of the new text that cannot be written without changing bytes the user never saw: it is changed (or new)
// and holds a U+FFFD while the file it replaces has bytes that are not valid in its encoding.
struct KeptLinesRefusal {
  std::uint64_t line = 0;  // 1-based, in the new text
  std::string encoding;    // display name of the encoding the bytes are not valid in
};
// The refusal as the writers report it: "[PARAVONIX_INVALID_BYTES]" first, then the two-language text.
std::string kept_lines_refusal_text(const KeptLinesRefusal& r);
inline constexpr std::string_view kInvalidBytesMarker = "[PARAVONIX_INVALID_BYTES]";

// Where one line of a text being written comes from, as the writer that made it knows: a line of one of the
// originals taken unchanged, new text (typed, added by a patch, a conflict marker), or not known.
enum class LineEnd : std::uint8_t { none, lf, crlf, cr };
struct LineOrigin {
  static constexpr std::uint32_t kNew = 0xFFFFFFFFu;
  // Not known: looked for among the originals' lines.
  static constexpr std::uint32_t kUnknown = 0xFFFFFFFEu;
  std::uint32_t source = kUnknown;  // index into the originals
  // The end new text came with; none: the style written, or in a file that keeps mixed ends the line above's.
  LineEnd end = LineEnd::none;
  std::uint64_t line = 0;  // 0-based line of that original
  static LineOrigin kept(std::uint32_t source, std::uint64_t line) { return {source, LineEnd::none, line}; }
  static LineOrigin fresh(LineEnd end = LineEnd::none) { return {kNew, end, 0}; }
  bool operator==(const LineOrigin&) const = default;
};

// encode_text_for_save, except that lines of `text` taken from `originals` (the bytes of the files it was made from)
// keep those lines' bytes, their line end included while the line-ending label names the style those bytes already
// have (a MIXED file keeps each end). So bytes that are not valid in the encoding, and mixed line ends, survive
// outside the changed lines. `origins` says, line by line, where each line of `text` comes from; a line said to be
// an original's is taken only when that line decodes to it (else it is new text with that line's end), and lines
// it does not cover, or all when it is empty, are matched against the originals' lines (earlier originals first).
// In a file that keeps mixed ends, new text takes the end it came with, else the end of the line it stands in place of
// (new lines between two lines of one original replace the lines between those, one for one), else the end of the
// line above. Without `allow_invalid`, a new line holding U+FFFD where an original has invalid bytes is refused.
// `written`, when given, receives the style of the ends written (MIXED when they differ).
std::expected<std::string, KeptLinesRefusal> encode_keeping_lines(std::string_view text,
                                                                  std::span<const std::string_view> originals,
                                                                  std::string_view encoding_label,
                                                                  std::string_view line_ending_label, bool with_bom,
                                                                  bool allow_invalid = false,
                                                                  std::span<const LineOrigin> origins = {},
                                                                  LineEndingStyle* written = nullptr);

}  // namespace paravonix::core
