#pragma once
// Readers for other compare tools' saved settings: WinMerge filter (.flt) and project (.WinMerge) files and
// Beyond Compare session files. Small text scanners over fixed tag and attribute texts, not XML parsers.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/core/json.hpp"
#include "paravonix/core/session_store.hpp"

namespace paravonix::core {

struct ExternalImportResult {
  std::string sourceFormat;
  std::vector<SavedSession> sessions;
  std::vector<FolderFilterPreset> presets;
  std::vector<std::string> warnings;
};

struct ExternalImportSummaryDto {
  std::string sourceFormat;
  std::uint64_t importedSessions = 0;
  std::uint64_t importedPresets = 0;
  std::vector<std::string> warnings;
  SessionStoreData store;
};
PARAVONIX_RECORD(ExternalImportSummaryDto, PV_FIELD(sourceFormat, json::def),
                 PV_FIELD(importedSessions, json::def | json::usize), PV_FIELD(importedPresets, json::def | json::usize),
                 PV_FIELD(warnings, json::def), PV_FIELD(store, json::def));

namespace import_messages {
inline constexpr std::string_view kFilterNoRules = "未在 .flt 文件中解析出有效 f:/d: 规则 / No f:/d: filter patterns parsed";
inline constexpr std::string_view kProjectNothing =
    "未在 WinMerge 文件中识别到路径或过滤规则 / No paths or filters found in WinMerge file";
inline constexpr std::string_view kBcNothing = "未在 XML 中识别到 Beyond Compare 会话节点 / No Beyond Compare session nodes found";
inline constexpr std::string_view kNotUtf8 = "stream did not contain valid UTF-8";
}  // namespace import_messages

struct FilterMasks {
  std::vector<std::string> include;
  std::vector<std::string> exclude;
};

// Picks the reader by file name and content and runs it. `fileName` is the path's last component.
ExternalImportResult import_external_text(std::string_view fileName, std::string_view text);

ExternalImportResult import_winmerge_file(std::string_view fileName, std::string_view text);
ExternalImportResult import_beyond_compare_xml(std::string_view text);

std::optional<std::string> xml_element_text(std::string_view text, std::string_view tag);
std::optional<std::string> xml_attribute_value(std::string_view tagText);
std::string decode_xml_entities(std::string_view text);
FilterMasks parse_winmerge_filter_expression(std::string_view expression);

}  // namespace paravonix::core
