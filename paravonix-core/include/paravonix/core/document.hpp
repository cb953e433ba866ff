#pragma once
// Plain text of office, RTF, HTML and PDF documents, for comparing them as text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "paravonix/core/error.hpp"

namespace paravonix::core {

inline constexpr std::size_t kMaxExtractedChars = 8'000'000;

struct DocumentExtractOptions {
  std::optional<std::string> pdf_password{};
  std::uint64_t pdf_timeout_secs = 15;
  bool include_extras = true;
};

struct ExtractedDocument {
  std::string text;
  std::string source_format;
  std::string extraction_note;
};

using ByteView = std::span<const std::uint8_t>;

// nullopt: the name has no document kind (the caller reads the file as text).
std::optional<CoreResult<ExtractedDocument>> extract_document_text(std::string_view file_name, ByteView bytes,
                                                                   const DocumentExtractOptions& options);
// "docx", "doc", "pptx", "ppt", "odt", "odp", "rtf", "pdf", or nullopt; from the last path component.
std::optional<std::string_view> document_kind_of_name(std::string_view file_name);

std::string normalize_extracted_text(std::string_view text);
ByteView skip_leading_bom_and_blanks(ByteView bytes);
bool starts_with_ignore_ascii_case(std::string_view bytes, std::string_view prefix);
bool contains_ignore_ascii_case(std::string_view text, std::string_view needle);

// Format readers. Texts are returned cleaned or raw as each format's reader does; the common tail
// of extract_document_text cleans again (the clean-up is idempotent).
CoreResult<std::string> extract_ooxml_text(ByteView bytes, std::string_view main_part, bool presentation,
                                           bool include_extras);
CoreResult<std::string> extract_doc_text(ByteView bytes);
std::string extract_word_xml_text(std::string_view text);
std::string extract_html_text(std::string_view text);
CoreResult<std::string> extract_odf_text(ByteView bytes);
CoreResult<std::string> extract_ppt_text(ByteView bytes);
CoreResult<std::string> extract_rtf_text(ByteView bytes);
CoreResult<std::string> extract_pdf_text(ByteView bytes, const std::optional<std::string>& password,
                                         std::uint64_t timeout_secs);

// The PDF reader runs in a helper executable; by default "paravonix-pdf-text" beside this program.
void set_pdf_helper_path(std::string path);

}  // namespace paravonix::core
