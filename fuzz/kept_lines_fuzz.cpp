// Edited text written back over the bytes it was read from: saved unchanged, every byte comes back (invalid ones,
// mixed line ends, a mark); with one line replaced, the file reads back as the edited text, or the save is refused
// over a changed line that holds U+FFFD. The writer may say where each line comes from (all lines the file's own,
// the replaced one new text with an end of its own, or a wrong claim for it), which must give the same guarantees.
// Input: a byte choosing the encoding, a byte of flags (which line, whether the user agreed to replace invalid
// bytes, which origins), the file as a length-prefixed part, then the new line's text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "paravonix/core/encoding.hpp"

namespace pc = paravonix::core;
using paravonix::fuzz::fail;

namespace {

constexpr std::string_view kLabels[] = {"UTF-8", "UTF-16LE", "UTF-16BE", "Shift_JIS", "GB18030",
                                        "windows-1252", "EUC-KR", "Big5", "EUC-JP", "ISO-2022-JP"};

bool starts_with_mark(std::string_view b) {
  return b.starts_with("\xEF\xBB\xBF") || b.starts_with("\xFE\xFF") || b.starts_with("\xFF\xFE");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  paravonix::fuzz::Input in{data, size};
  const std::string_view label = kLabels[in.take_byte() % std::size(kLabels)];
  const std::uint8_t flags = in.take_byte();
  const std::uint8_t mapping = in.take_byte();
  const std::string original(in.take_part());
  const bool allow = flags & 1;
  const bool stateful = label == "ISO-2022-JP";

  const pc::ResolvedEncoding enc = pc::parse_encoding_label(label);
  std::string_view rest = original;
  const bool wide = label.starts_with("UTF-16");
  if ((label == "UTF-8" && rest.starts_with("\xEF\xBB\xBF")) ||
      (label == "UTF-16LE" && rest.starts_with("\xFF\xFE")) || (label == "UTF-16BE" && rest.starts_with("\xFE\xFF")))
    rest.remove_prefix(label == "UTF-8" ? 3 : 2);
  // A second mark would take over the decoding: that text is not the one these bytes give line by line.
  if (starts_with_mark(rest)) return 0;
  const pc::DecodedText d = pc::decode_text(original, label);
  const std::string eol(pc::line_ending_name(d.line_ending));
  const std::string_view originals[] = {original};

  auto same = pc::encode_keeping_lines(d.content, originals, label, eol, d.has_bom, allow);
  if (!stateful) {
    if (!same) fail("unchanged text refused");
    if (*same != original) fail("unchanged text changed bytes");
  }
  const std::size_t count = static_cast<std::size_t>(std::count(d.content.begin(), d.content.end(), '\n')) + 1;
  std::vector<pc::LineOrigin> own;
  for (std::size_t i = 0; i < count; ++i) own.push_back(pc::LineOrigin::kept(0, i));
  auto same_mapped = pc::encode_keeping_lines(d.content, originals, label, eol, d.has_bom, allow, own);
  if (!stateful && (!same_mapped || *same_mapped != original)) fail("unchanged text with its origins changed bytes");

  // One line replaced by the rest of the input (made valid, one line, no mark at its start).
  std::string line = pc::decode_without_bom(pc::utf8_encoding(), in.text());
  std::erase_if(line, [](char c) { return c == '\n' || c == '\r'; });
  while (line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    const std::size_t nl = d.content.find('\n', start);
    lines.emplace_back(d.content, start, nl == std::string::npos ? std::string::npos : nl - start);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  const std::size_t k = (flags >> 1) % lines.size();
  // The last line read at the end of the file; written before a new line it could read otherwise.
  if (k + 1 == lines.size() && lines.size() > 1) return 0;
  lines[k] = line;
  std::string edited;
  for (std::size_t i = 0; i < lines.size(); ++i) edited += (i ? "\n" : "") + lines[i];
  // 0: no origins; 1: the new line is new text with an end of its own; 2: it is claimed to be another line.
  std::vector<pc::LineOrigin> origins;
  if (mapping % 3) {
    origins = own;
    origins[k] = mapping % 3 == 1 ? pc::LineOrigin::fresh(static_cast<pc::LineEnd>((mapping / 3) % 4))
                                  : pc::LineOrigin::kept(0, (mapping / 3) % lines.size());
  }
  auto r = pc::encode_keeping_lines(edited, originals, label, eol, d.has_bom, allow, origins);
  if (!r) {
    if (allow) fail("refused although allowed");
    // A stateful encoding keeps no line's bytes: any line with U+FFFD may be the one named.
    if (!stateful && (r.error().line != k + 1 || line.find("\xEF\xBF\xBD") == std::string::npos))
      fail("refused the wrong line");
    return 0;
  }
  if (stateful || pc::first_unencodable_char(*enc.encoding, edited) || (wide && original.size() % 2)) return 0;
  // The standard maps a few characters one way only (U+00A5 to 0x5C in EUC-JP): such a line cannot read back.
  if (pc::decode_text(pc::encode_text_for_save(line, label, "LF", false), label).content != line) return 0;
  std::string back = pc::decode_text(*r, label).content;
  if (back != edited) fail("edited file does not read back as the edited text");
  return 0;
}
