/*
 * Turns Word files, both the zipped XML kind and the older binary kind, into plain text. The XML
 * route opens the package, reads the main part and, when extras are asked for, adds headers,
 * footers and comments, with one running total handed to each part read. The binary route finds
 * the piece table, gathers the pieces as UTF-32, and then renders the control marks. Both routes
 * end in the same normalizing step and report failure as an error value. The extract functions at
 * the end return the bare string and drop the flag that says a text was cut short.
 */
#include <algorithm>
#include <vector>

#include "document/document_messages.hpp"
#include "document/extractors.hpp"
#include "document/text_util.hpp"
#include "paravonix/core/document.hpp"
#include "paravonix/core/document_markup.hpp"
#include "paravonix/core/document_package.hpp"
#include "paravonix/core/ole2.hpp"

namespace paravonix::core {

namespace {

CoreError perr(std::string_view m) { return CoreError::parse(std::string(m)); }

// Only ASCII letters change, so "Word\Document.XML" becomes "word/document.xml" and other bytes
// stay as they are.
std::string lower_slashed(std::string s) {
  for (char& c : s) {
    if (c == '\\') c = '/';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return s;
}

// Header or footer parts read in name order; absent ones are passed over.
CoreResult<std::vector<std::string>> read_part_texts(const DocumentPackage& pkg, std::vector<std::string> names,
                                                     std::uint64_t& total) {
  // The order is by bytes, not by number: "word/header10.xml" comes before "word/header2.xml".
  std::sort(names.begin(), names.end());
  std::vector<std::string> texts;
  for (const auto& n : names) {
    auto part = read_package_part(pkg, n, total);
    if (!part) return std::unexpected(part.error());
    if (!*part) continue;
    std::string t = docimpl::office_part_text(**part);
    // Blank parts are left out, so when they are all blank the list stays empty and append_section
    // writes no heading either.
    if (!t.empty()) texts.push_back(std::move(t));
  }
  return texts;
}

void append_section(std::string& out, std::string_view heading, const std::vector<std::string>& texts) {
  if (texts.empty()) return;
  out.append(heading);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out.push_back('\n');
    out.append(texts[i]);
  }
}

CoreResult<docimpl::CappedText> docx_text(ByteView bytes, std::string_view main_part, bool extras) {
  auto pkg = open_document_package(bytes);
  if (!pkg) return std::unexpected(pkg.error());
  std::uint64_t total = 0;
  auto main = read_package_part(*pkg, main_part, total);
  if (!main) return std::unexpected(main.error());
  // A missing main part is an error, unlike a missing header, footer or comments part, which
  // read_part_texts skips.
  if (!*main) return std::unexpected(CoreError::parse(docmsg::fill(docmsg::kOfficeMissingPart, {main_part})));
  docimpl::CappedText out{docimpl::office_part_text(**main), false};
  // The text has been taken from the raw part by now, so its bytes are released before more parts
  // are loaded.
  main->reset();
  if (!extras || lower_slashed(std::string(main_part)) != "word/document.xml") return out;

  std::vector<std::string> headers, footers;
  for (std::size_t i = 0; i < pkg->entry_count(); ++i) {
    // The name keeps its own letter case for the later read; the lowered copy serves only to match
    // the folder, prefix and extension.
    std::string slashed = pkg->entry_name(i);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const std::string low = lower_slashed(slashed);
    if (!low.ends_with(".xml")) continue;
    if (low.starts_with("word/header")) headers.push_back(std::move(slashed));
    else if (low.starts_with("word/footer")) footers.push_back(std::move(slashed));
  }
  auto h = read_part_texts(*pkg, std::move(headers), total);
  if (!h) return std::unexpected(h.error());
  append_section(out.text, docmsg::kDocxHeaders, *h);
  auto f = read_part_texts(*pkg, std::move(footers), total);
  if (!f) return std::unexpected(f.error());
  append_section(out.text, docmsg::kDocxFooters, *f);
  auto c = read_part_texts(*pkg, {"word/comments.xml"}, total);
  if (!c) return std::unexpected(c.error());
  append_section(out.text, docmsg::kDocxComments, *c);
  return out;
}

// Field codes dropped, field results kept; Word's control marks turned into line breaks and tabs.
std::string render_doc_chars(const std::u32string& raw) {
  std::string out;
  out.reserve(raw.size());
  // One entry for each open field, so nesting works. Marks 0x13, 0x14 and 0x15 open, separate and
  // close: 0x13 "PAGE" 0x14 "7" 0x15 gives "7".
  std::vector<bool> fields;  // true while in the field code
  std::size_t inCode = 0;
  const std::size_t n = raw.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = raw[i];
    if (c == 0x13) {
      fields.push_back(true);
      ++inCode;
      continue;
    }
    if (c == 0x14) {
      // Only the first separator of a field counts; a stray or second one must not lower inCode
      // again, or the unsigned counter would wrap.
      if (!fields.empty() && fields.back()) {
        fields.back() = false;
        --inCode;
      }
      continue;
    }
    if (c == 0x15) {
      if (!fields.empty()) {
        if (fields.back()) --inCode;
        fields.pop_back();
      }
      continue;
    }
    // Any enclosing field still in its code hides the text, even the result of a field nested
    // inside that code.
    if (inCode > 0) continue;
    switch (c) {
      case 11:
      case 12: out.push_back('\n'); break;
      case 13:
        out.push_back('\n');
        if (i + 1 < n && raw[i + 1] == '\n') ++i;
        break;
      case 7:
        // One mark ends a cell and two together end a row, so "a", 7, "b", 7, 7 becomes "a", tab,
        // "b", newline.
        if (i + 1 < n && raw[i + 1] == 7) {
          out.push_back('\n');
          ++i;
        } else {
          out.push_back(i + 1 < n ? '\t' : '\n');
        }
        break;
      case 30: out.push_back('-'); break;
      default:
        if ((c < 9) || (c >= 14 && c <= 31)) break;
        doctext::append_utf8(out, c);
    }
  }
  return out;
}

void append_cp1252_u32(std::u32string& out, ByteView b) {
  std::string tmp;
  doctext::append_windows1252(tmp, b);
  for (std::size_t i = 0; i < tmp.size();) out.push_back(doctext::next_char(tmp, i));
}

// Returns characters, not units: a surrogate pair counts once and an unpaired surrogate not at
// all.
std::size_t append_utf16_u32(std::u32string& out, ByteView b) {
  return doctext::each_utf16le_char(b, false, [&](char32_t c) { out.push_back(c); });
}

}  // namespace

namespace docimpl {

std::string office_part_text(ByteView bytes) {
  return normalize_extracted_text(office_xml_text(doctext::utf8_lossy(bytes)));
}

CoreResult<CappedText> ooxml_text(ByteView bytes, std::string_view main_part, bool presentation, bool extras) {
  if (presentation) return pptx_text(bytes, extras);
  return docx_text(bytes, main_part, extras);
}

CoreResult<CappedText> doc_text(ByteView bytes) {
  auto cf = open_compound_file(bytes);
  if (!cf) return std::unexpected(cf.error());
  auto wd = read_compound_stream(*cf, "WordDocument");
  if (!wd) return std::unexpected(wd.error());
  const ByteView w(*wd);
  // The last header field read below is four bytes at offset 422, so 426 bytes cover all the fixed
  // reads.
  if (w.size() < 426) return std::unexpected(perr(docmsg::kDocFibTruncated));
  const std::uint16_t ident = read_le_u16(w, 0);
  if (ident == 0xA5DC) return std::unexpected(perr(docmsg::kDocWord95));
  if (ident != 0xA5EC) return std::unexpected(perr(docmsg::kDocNotValid));
  const std::uint16_t flags = read_le_u16(w, 10);
  if (flags & 0x0100) return std::unexpected(perr(docmsg::kDocEncrypted));
  auto ts = read_compound_stream(*cf, (flags & 0x0200) ? "1Table" : "0Table");
  if (!ts) return std::unexpected(ts.error());
  const ByteView table(*ts);
  const std::uint32_t ccpText = read_le_u32(w, 76);
  // Held in 64 bits so that the sum of two 32-bit file values cannot wrap and slip under the size
  // check.
  const std::uint64_t fcClx = read_le_u32(w, 418), lcbClx = read_le_u32(w, 422);
  if (fcClx + lcbClx > table.size()) return std::unexpected(perr(docmsg::kDocClxOutside));
  const ByteView clx = table.subspan(static_cast<std::size_t>(fcClx), static_cast<std::size_t>(lcbClx));

  ByteView plc;
  std::size_t pos = 0;
  // Skips the 0x01 blocks, each with a two-byte length, until the 0x02 block that holds the piece
  // table. Each skip moves at least three bytes, so the loop ends.
  for (;;) {
    if (pos >= clx.size()) return std::unexpected(perr(docmsg::kDocNoPcdt));
    const std::size_t left = clx.size() - pos;
    if (clx[pos] == 0x01) {
      if (left < 3) return std::unexpected(perr(docmsg::kDocPrcTruncated));
      pos += 3 + static_cast<std::size_t>(read_le_u16(clx, pos + 1));
      if (pos > clx.size()) return std::unexpected(perr(docmsg::kDocPrcOob));
    } else if (clx[pos] == 0x02) {
      if (left < 5) return std::unexpected(perr(docmsg::kDocPcdtTruncated));
      const std::uint32_t lcb = read_le_u32(clx, pos + 1);
      // A table of n pieces has n + 1 four-byte positions and n eight-byte entries, 12n + 4 bytes
      // in all: 28 bytes means two pieces.
      if (lcb < 4 || lcb > left - 5 || (lcb - 4) % 12 != 0) return std::unexpected(perr(docmsg::kDocPlcPcdInvalid));
      plc = clx.subspan(pos + 5, lcb);
      break;
    } else {
      return std::unexpected(perr(docmsg::kDocClxCorrupt));
    }
  }
  CappedText result;
  if (ccpText == 0) return result;

  const std::size_t n = (plc.size() - 4) / 12;
  const std::size_t pcdBase = 4 * (n + 1);
  std::u32string raw;
  raw.reserve(std::min<std::size_t>(ccpText, 1u << 22));
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t start = read_le_u32(plc, 4 * i), end = read_le_u32(plc, 4 * (i + 1));
    // Positions from ccpText on lie outside the main text. With ccpText 100, a piece spanning 90
    // to 130 gives 10 characters.
    if (start >= ccpText) break;
    if (count >= kMaxExtractedChars) {
      result.stoppedEarly = true;
      break;
    }
    if (end <= start) continue;
    std::uint64_t len = std::min(end, ccpText) - start;
    if (len > kMaxExtractedChars - count) {
      len = kMaxExtractedChars - count;
      result.stoppedEarly = true;
    }
    // The offset sits two bytes into the eight-byte entry. Its bit 30 marks one-byte text whose
    // offset is stored doubled, so a stored 0x1000 means byte 0x800.
    const std::uint32_t fc = read_le_u32(plc, pcdBase + 8 * i + 2);
    const std::uint64_t raw30 = fc & 0x3FFFFFFF;
    if (fc & 0x40000000) {
      const std::uint64_t off = raw30 / 2;
      // A piece outside the stream is skipped and one that runs over its end is clipped, so a
      // damaged file still yields its readable pieces.
      if (off >= w.size()) continue;
      const std::uint64_t take = std::min<std::uint64_t>(len, w.size() - off);
      append_cp1252_u32(raw, w.subspan(static_cast<std::size_t>(off), static_cast<std::size_t>(take)));
      count += take;
    } else {
      if (raw30 >= w.size()) continue;
      const std::uint64_t take = std::min<std::uint64_t>(2 * len, w.size() - raw30);
      count += append_utf16_u32(raw, w.subspan(static_cast<std::size_t>(raw30), static_cast<std::size_t>(take)));
    }
  }
  result.text = normalize_extracted_text(render_doc_chars(raw));
  return result;
}

}  // namespace docimpl

CoreResult<std::string> extract_ooxml_text(ByteView bytes, std::string_view main_part, bool presentation,
                                           bool include_extras) {
  auto r = docimpl::ooxml_text(bytes, main_part, presentation, include_extras);
  if (!r) return std::unexpected(r.error());
  return std::move(r->text);
}

CoreResult<std::string> extract_doc_text(ByteView bytes) {
  auto r = docimpl::doc_text(bytes);
  if (!r) return std::unexpected(r.error());
  return std::move(r->text);
}

// Takes text that is already decoded, so the UTF-8 repair done in office_part_text is not applied
// here.
std::string extract_word_xml_text(std::string_view text) { return normalize_extracted_text(office_xml_text(text)); }

}  // namespace paravonix::core
