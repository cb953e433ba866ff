#pragma once
// The persisted workspace store, sessions.json: saved sessions, recent comparisons, folder filter presets and
// preferences, with the change operations the store commands and the importers share.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/core/error.hpp"
#include "paravonix/core/json.hpp"

namespace paravonix::core {

namespace pj = ::paravonix::core::json;

PARAVONIX_ENUM(SessionKind, folderCompare, folderSync, textCompare, textMerge, tableCompare, hexCompare,
               pictureCompare, gitCompare, patchApply, folderMerge);

struct SavedSession {
  std::string id;
  std::string name;
  SessionKind kind = SessionKind::folderCompare;
  std::string folder = "默认分组";
  std::string leftPath;
  std::string rightPath;
  std::optional<std::string> basePath;
  std::optional<std::string> outputPath;
  bool pinned = false;
  std::string notes;
  std::string updatedAt;
  pj::Value optionsJson = nullptr;
};
PARAVONIX_RECORD(SavedSession, PV_FIELD(id, pj::req), PV_FIELD(name, pj::req), PV_FIELD(kind, pj::req),
                 PV_FIELD(folder, pj::def), PV_FIELD(leftPath, pj::def), PV_FIELD(rightPath, pj::def),
                 PV_FIELD(basePath, pj::def), PV_FIELD(outputPath, pj::def), PV_FIELD(pinned, pj::def),
                 PV_FIELD(notes, pj::def), PV_FIELD(updatedAt, pj::def), PV_FIELD(optionsJson, pj::def));

struct RecentComparison {
  std::string id;
  SessionKind kind = SessionKind::folderCompare;
  std::string leftPath;
  std::string rightPath;
  std::optional<std::string> basePath;
  std::string openedAt;
};
PARAVONIX_RECORD(RecentComparison, PV_FIELD(id, pj::req), PV_FIELD(kind, pj::req), PV_FIELD(leftPath, pj::def),
                 PV_FIELD(rightPath, pj::def), PV_FIELD(basePath, pj::def), PV_FIELD(openedAt, pj::def));

struct FolderFilterPreset {
  std::string name;
  std::vector<std::string> includeMasks;
  std::vector<std::string> excludeMasks;
  std::string updatedAt;
};
PARAVONIX_RECORD(FolderFilterPreset, PV_FIELD(name, pj::def), PV_FIELD(includeMasks, pj::def),
                 PV_FIELD(excludeMasks, pj::def), PV_FIELD(updatedAt, pj::def));

struct AppPreferences {
  std::string locale = "auto";
  std::string theme = "auto";
  std::uint16_t fontSize = 13;
  std::uint8_t tabSize = 4;
  bool showLineNumbers = true;
  bool showWhitespace = false;
  bool wordWrap = false;
  bool confirmBeforeDelete = true;
  std::int64_t timestampToleranceSecs = 2;
  std::string editorFontFamily;
  bool checkUpdates = true;
  std::string updateChannel = "stable";
  bool desktopPrivacyAck = false;
  bool autoRefresh = true;
  pj::Value viewDefaults = pj::Value::object();
  std::string skippedUpdateVersion;
  bool permanentDelete = false;
  bool enableAuditLog = false;
  std::uint32_t maxTextFileMb = 64;
  bool allowAnonymousTelemetry = false;
  bool restoreLastTabs = true;
  bool reduceMotion = false;
};
PARAVONIX_RECORD(AppPreferences, PV_FIELD(locale, pj::def), PV_FIELD(theme, pj::def), PV_FIELD(fontSize, pj::def),
                 PV_FIELD(tabSize, pj::def), PV_FIELD(showLineNumbers, pj::def), PV_FIELD(showWhitespace, pj::def),
                 PV_FIELD(wordWrap, pj::def), PV_FIELD(confirmBeforeDelete, pj::def),
                 PV_FIELD(timestampToleranceSecs, pj::def), PV_FIELD(editorFontFamily, pj::def),
                 PV_FIELD(checkUpdates, pj::def), PV_FIELD(updateChannel, pj::def),
                 PV_FIELD(desktopPrivacyAck, pj::def), PV_FIELD(autoRefresh, pj::def),
                 PV_FIELD(viewDefaults, pj::def), PV_FIELD(skippedUpdateVersion, pj::def),
                 PV_FIELD(permanentDelete, pj::def), PV_FIELD(enableAuditLog, pj::def),
                 PV_FIELD(maxTextFileMb, pj::def), PV_FIELD(allowAnonymousTelemetry, pj::def),
                 PV_FIELD(restoreLastTabs, pj::def), PV_FIELD(reduceMotion, pj::def));

struct SessionStoreData {
  std::vector<SavedSession> sessions;
  std::vector<RecentComparison> recents;
  AppPreferences preferences;
  std::vector<FolderFilterPreset> folderFilterPresets;
  // Not part of the file: set when sessions.json exists but could not be read (permission, I/O). Saving over
  // such a file would replace sessions that were never loaded, so save_session_store refuses while it is set.
  std::optional<std::string> read_failure;
};
PARAVONIX_RECORD(SessionStoreData, PV_FIELD(sessions, pj::def), PV_FIELD(recents, pj::def),
                 PV_FIELD(preferences, pj::def), PV_FIELD(folderFilterPresets, pj::def));

inline constexpr std::size_t kMaxRecents = 40;
inline constexpr std::size_t kMaxPresetNameChars = 80;
inline constexpr std::uint32_t kMinTextFileMb = 16;
inline constexpr std::uint32_t kMaxTextFileMb = 512;

SessionStoreData default_session_store();
AppPreferences default_app_preferences();

std::filesystem::path session_store_path(const std::filesystem::path& workspace);

// Never fails: a missing file gives the defaults; an unparsable one is copied aside as
// "sessions.json.corrupt.<seconds>.bak" and gives the defaults; any other read failure gives the defaults with
// `read_failure` set, so the file is never written over.
SessionStoreData read_session_store(const std::filesystem::path& workspace);

// Writes the whole store atomically as two-space pretty JSON.
CoreResult<void> save_session_store(const SessionStoreData& store, const std::filesystem::path& workspace);

// The bytes save_session_store writes.
std::string serialize_session_store(const SessionStoreData& store);

// Shared change operations; each works on a copy that the caller saves under the store's write lock.
SavedSession upsert_saved_session(SessionStoreData& store, SavedSession session);
// upsert_saved_session for each session in turn, in time linear in the sessions (importers bring thousands).
void upsert_saved_sessions(SessionStoreData& store, std::vector<SavedSession> sessions);
CoreResult<std::vector<FolderFilterPreset>> upsert_filter_preset(SessionStoreData& store, FolderFilterPreset preset);
std::vector<std::string> normalize_mask_list(const std::vector<std::string>& masks);

// Returns true when at least one session was removed.
bool delete_saved_session(SessionStoreData& store, std::string_view id);
void record_recent(SessionStoreData& store, SessionKind kind, const std::string& leftPath,
                   const std::string& rightPath, const std::optional<std::string>& basePath);
void delete_recent(SessionStoreData& store, std::string_view id);
void delete_filter_preset(SessionStoreData& store, std::string_view name);

// A random version-4 UUID in its 36-character lower-case form.
std::string new_uuid_text();

// 16 or less gives 16, 512 or more gives 512.
std::uint32_t clamp_text_file_mb(std::uint32_t mb);

// Unicode helpers the store's rules use (White_Space trimming, full lower-case mapping, scalar count).
std::string_view trim_unicode_space(std::string_view s);
bool is_unicode_blank(std::string_view s);
// `locale` "" is the root locale; nullptr the process's default one.
std::string unicode_lower(std::string_view s, const char* locale = "");
std::size_t unicode_scalar_count(std::string_view s);

// The messages of the store, byte for byte.
namespace store_messages {
inline constexpr std::string_view kPresetNameEmpty = "预设名称不能为空 / Preset name cannot be empty";
inline constexpr std::string_view kPresetNameTooLong = "预设名称过长 / Preset name too long (max 80)";
inline constexpr std::string_view kUnreadableStore =
    "sessions.json 无法读取，为保护已有会话拒绝覆盖 / sessions.json could not be read; refusing to overwrite it: {}";
}  // namespace store_messages

}  // namespace paravonix::core
