#pragma once
// The shell's own inline commands: application facts, launch hand-over, external links, IDE snippets.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "paravonix/app/app_state.hpp"
#include "paravonix/core/json.hpp"

namespace paravonix::app {

struct AppInfoDto {
  std::string version;
  std::string platform;
  std::string arch;
  std::string workspaceDir;
  bool portable = false;
  std::string distributionChannel;
};
PARAVONIX_RECORD(AppInfoDto, PV_FIELD(version, paravonix::core::json::req),
                 PV_FIELD(platform, paravonix::core::json::req), PV_FIELD(arch, paravonix::core::json::req),
                 PV_FIELD(workspaceDir, paravonix::core::json::req), PV_FIELD(portable, paravonix::core::json::req),
                 PV_FIELD(distributionChannel, paravonix::core::json::req));

struct IdeIntegrationSnippetDto {
  std::string id;
  std::string toolName;
  std::string diffCommand;
  std::string mergeCommand;
  std::string notesZh;
  std::string notesEn;
};
PARAVONIX_RECORD(IdeIntegrationSnippetDto, PV_FIELD(id, paravonix::core::json::req),
                 PV_FIELD(toolName, paravonix::core::json::req), PV_FIELD(diffCommand, paravonix::core::json::req),
                 PV_FIELD(mergeCommand, paravonix::core::json::req), PV_FIELD(notesZh, paravonix::core::json::req),
                 PV_FIELD(notesEn, paravonix::core::json::req));

namespace app_messages {
inline constexpr const char* kUrlLength = "无效的 URL 长度 / Invalid URL length";
inline constexpr const char* kUrlHttpsOnly = "仅允许打开 https:// 链接 / Only https:// URLs are permitted";
inline constexpr const char* kUrlChars = "URL 包含非法字符 / URL contains disallowed characters";
inline constexpr const char* kUrlHost = "无效的 URL 主机名 / Invalid URL host";
inline constexpr const char* kUrlHostChars = "URL 主机名包含非法字符 / Disallowed characters in URL host";
}  // namespace app_messages

AppInfoDto app_info(const AppState& state);
// The trimmed link when it passes every check, else the first failing check's text.
std::expected<std::string, std::string> check_external_url(std::string_view url);
// Opens an https link in the default browser (GIO, the link as one argument).
std::expected<void, std::string> open_url_in_browser(const std::string& url);
std::vector<IdeIntegrationSnippetDto> ide_integration_snippets(const std::string& executable_text);

}  // namespace paravonix::app
