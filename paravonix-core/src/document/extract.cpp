#include <algorithm>

#include "document/decode_adapter.hpp"
#include "document/document_messages.hpp"
#include "document/extractors.hpp"
#include "document/text_util.hpp"
#include "paravonix/core/document.hpp"

namespace paravonix::core {

namespace {

std::string_view as_chars(ByteView b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

unsigned char ascii_lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }

std::string_view note_of(std::string_view kind) {
  if (kind == "docx") return docmsg::kNoteDocx;
  if (kind == "doc") return docmsg::kNoteDoc;
  if (kind == "pptx") return docmsg::kNotePptx;
  if (kind == "ppt") return docmsg::kNotePpt;
  if (kind == "odt") return docmsg::kNoteOdt;
  if (kind == "odp") return docmsg::kNoteOdp;
  if (kind == "rtf") return docmsg::kNoteRtf;
  return docmsg::kNotePdf;
}

bool starts_zip(ByteView s) { return s.size() >= 4 && s[0] == 0x50 && s[1] == 0x4B && s[2] == 0x03 && s[3] == 0x04; }

docimpl::CappedText whole(std::string t) { return {std::move(t), false}; }

CoreResult<docimpl::CappedText> lift(CoreResult<std::string> r) {
  if (!r) return std::unexpected(r.error());
  return whole(std::move(*r));
}

CoreResult<docimpl::CappedText> dispatch(std::string_view kind, ByteView bytes, const DocumentExtractOptions& o) {
  if (kind == "docx") return docimpl::ooxml_text(bytes, "word/document.xml", false, o.include_extras);
  if (kind == "doc") {
    const ByteView s = skip_leading_bom_and_blanks(bytes);
    const std::string_view sv = as_chars(s);
    if (sv.starts_with("{\\rtf")) return lift(extract_rtf_text(s));
    if (starts_zip(s)) return docimpl::ooxml_text(s, "word/document.xml", false, true);
    const bool xmlStart = starts_with_ignore_ascii_case(sv, "<?xml");
    if (starts_with_ignore_ascii_case(sv, "<html") || starts_with_ignore_ascii_case(sv, "<!doctype") ||
        starts_with_ignore_ascii_case(sv, "<w:worddocument") || xmlStart) {
      const std::string text = docdecode::decode_detected(s);
      if (contains_ignore_ascii_case(text, "<w:worddocument") || (xmlStart && contains_ignore_ascii_case(text, "<w:t"))) {
        std::string w = extract_word_xml_text(text);
        if (!w.empty()) return whole(std::move(w));
      }
      return whole(extract_html_text(text));
    }
    return docimpl::doc_text(bytes);
  }
  if (kind == "pptx") return docimpl::ooxml_text(bytes, "", true, o.include_extras);
  if (kind == "ppt") {
    const ByteView s = skip_leading_bom_and_blanks(bytes);
    if (starts_zip(s)) return docimpl::ooxml_text(s, "", true, true);
    return docimpl::ppt_text(bytes);
  }
  if (kind == "odt" || kind == "odp") return lift(extract_odf_text(bytes));
  if (kind == "rtf") return lift(extract_rtf_text(bytes));
  return lift(extract_pdf_text(bytes, o.pdf_password, o.pdf_timeout_secs));
}

}  // namespace

std::optional<std::string_view> document_kind_of_name(std::string_view name) {
  const auto slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;  // ".pdf" alone still names a PDF, as for file kinds
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
  static constexpr std::pair<std::string_view, std::string_view> kKinds[] = {
      {"docx", "docx"}, {"docm", "docx"}, {"dotx", "docx"}, {"dotm", "docx"}, {"doc", "doc"},
      {"dot", "doc"},   {"odt", "odt"},   {"ott", "odt"},   {"pptx", "pptx"}, {"pptm", "pptx"},
      {"potx", "pptx"}, {"ppt", "ppt"},   {"pps", "ppt"},   {"pot", "ppt"},   {"odp", "odp"},
      {"otp", "odp"},   {"rtf", "rtf"},   {"pdf", "pdf"}};
  for (const auto& [e, k] : kKinds)
    if (ext == e) return k;
  return std::nullopt;
}

std::string normalize_extracted_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int blanks = 0;
  std::size_t i = 0;
  const std::size_t n = text.size();
  for (;;) {
    std::size_t j = i;
    while (j < n && text[j] != '\n' && text[j] != '\r') ++j;
    const std::string_view piece = doctext::trim_unicode_space_end(text.substr(i, j - i));
    if (!piece.empty()) {
      out.append(piece);
      out.push_back('\n');
      blanks = 0;
    } else if (++blanks <= 2) {
      out.push_back('\n');
    }
    if (j >= n) break;
    i = j + 1;
    if (text[j] == '\r' && i < n && text[i] == '\n') ++i;
  }
  const std::string_view t = doctext::trim_unicode_space(out);
  if (t.size() == out.size()) return out;
  return std::string(t);
}

ByteView skip_leading_bom_and_blanks(ByteView b) {
  std::size_t i = 0;
  for (;;) {
    if (i + 3 <= b.size() && b[i] == 0xEF && b[i + 1] == 0xBB && b[i + 2] == 0xBF) i += 3;
    else if (i < b.size() && (b[i] == 0x09 || b[i] == 0x0A || b[i] == 0x0C || b[i] == 0x0D || b[i] == 0x20)) ++i;
    else break;
  }
  return b.subspan(i);
}

bool starts_with_ignore_ascii_case(std::string_view bytes, std::string_view prefix) {
  if (bytes.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (ascii_lower(static_cast<unsigned char>(bytes[i])) != ascii_lower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

bool contains_ignore_ascii_case(std::string_view text, std::string_view needle) {
  if (needle.empty()) return true;
  if (text.size() < needle.size()) return false;
  const unsigned char first = ascii_lower(static_cast<unsigned char>(needle[0]));
  const std::size_t last = text.size() - needle.size();
  for (std::size_t i = 0; i <= last; ++i) {
    if (ascii_lower(static_cast<unsigned char>(text[i])) != first) continue;
    std::size_t k = 1;
    while (k < needle.size() && ascii_lower(static_cast<unsigned char>(text[i + k])) ==
                                    ascii_lower(static_cast<unsigned char>(needle[k])))
      ++k;
    if (k == needle.size()) return true;
  }
  return false;
}

std::optional<CoreResult<ExtractedDocument>> extract_document_text(std::string_view file_name, ByteView bytes,
                                                                   const DocumentExtractOptions& options) {
  const auto kind = document_kind_of_name(file_name);
  if (!kind) return std::nullopt;
  auto raw = dispatch(*kind, bytes, options);
  if (!raw) return CoreResult<ExtractedDocument>(std::unexpected(std::move(raw.error())));
  ExtractedDocument doc;
  doc.text = normalize_extracted_text(raw->text);
  raw->text.clear();
  const std::size_t cut = doctext::offset_of_char(doc.text, kMaxExtractedChars);
  if (cut < doc.text.size() || raw->stoppedEarly) {
    doc.text.resize(cut);
    doc.text.append(docmsg::kTruncationLine);
  }
  doc.source_format = std::string(*kind);
  doc.extraction_note = std::string(note_of(*kind));
  return CoreResult<ExtractedDocument>(std::move(doc));
}

}  // namespace paravonix::core
