#pragma once
// Which comparison a pair of paths calls for, and the small file-kind tests the text readers share.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "paravonix/core/session_store.hpp"

namespace paravonix::core {

SessionKind detect_session_kind(const std::filesystem::path& left, const std::filesystem::path& right,
                                const std::optional<std::filesystem::path>& base);

// "docx", "doc", "odt", "pptx", "ppt", "odp", "rtf" or "pdf" by the name's extension.
std::optional<std::string> is_document_name(std::string_view name);
std::optional<std::string> is_document_path(const std::filesystem::path& path);

// One read of at most 4,096 bytes. A path that is not a regular file is refused, so a FIFO never blocks.
std::expected<std::string, std::error_code> read_file_head(const std::filesystem::path& path);
bool looks_binary(std::string_view bytes);
std::string detect_language(std::string_view path);

std::string virtual_entry_name(std::string_view text);
// The ASCII-lower-cased extension (text after the last '.', not a leading one) of the last component.
std::optional<std::string> path_extension(std::string_view path);
std::optional<std::string> lower_extension(std::string_view text, const std::filesystem::path& path);

}  // namespace paravonix::core
