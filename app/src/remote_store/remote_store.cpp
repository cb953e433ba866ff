#include "remote_store/remote_store.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>

#include "lib/random_text.hpp"
#include "paravonix/app/credential_vault.hpp"
#include "paravonix/core/file_io.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/session_store.hpp"
#include "paravonix/remote/remote_path.hpp"

namespace paravonix::app {

using remote::RemoteProfile;
using remote::RemoteSecret;

namespace {

// Saves and deletes read, change and write the whole file; one at a time keeps a concurrent change from
// being lost.
std::mutex g_profiles_mutex;

enum class FileState { missing, parsed, unparsable };

FileState read_profiles(const std::filesystem::path& file, std::vector<RemoteProfile>& out) {
  auto text = core::read_regular_file(file);
  if (!text) return text.error() == ENOENT ? FileState::missing : FileState::unparsable;
  auto list = core::json::from_json_text<std::vector<RemoteProfile>>(*text);
  if (!list) return FileState::unparsable;
  out = std::move(*list);
  return FileState::parsed;
}

void recompute_has_secret(const std::filesystem::path& ws, bool portable, RemoteProfile& p) {
  p.hasSecret = get_credential_secret(kRemoteService, p.id, ws, portable).has_value();
}

// An unparsable file is set aside before anything replaces it, so a save never wipes profiles it could not read.
void set_aside_unparsable(const std::filesystem::path& file) {
  std::vector<RemoteProfile> ignored;
  if (read_profiles(file, ignored) != FileState::unparsable) return;
  auto backup = file;
  backup += ".corrupt." + std::to_string(std::time(nullptr)) + ".bak";
  std::error_code ec;
  std::filesystem::rename(file, backup, ec);
}

// Ids whose secret a save is about to store, written before the secret: a kill between the secret and the
// profile list leaves its id here, and the next write of the list removes the secret the list does not name.
std::filesystem::path pending_path(const std::filesystem::path& ws) { return ws / "remote_profiles.pending.json"; }

bool plain_id(std::string_view id) {
  if (id.empty() || id.size() > 256) return false;
  for (char c : id)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

std::vector<std::string> read_pending(const std::filesystem::path& ws) {
  auto text = core::read_regular_file(pending_path(ws));
  if (!text) return {};
  auto ids = core::json::from_json_text<std::vector<std::string>>(*text);
  if (!ids) return {};
  std::erase_if(*ids, [](const std::string& id) { return !plain_id(id); });
  return std::move(*ids);
}

std::expected<void, std::string> mark_pending(const std::filesystem::path& ws, const std::string& id) {
  auto ids = read_pending(ws);
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  if (auto w = core::atomic_write_private_file(pending_path(ws), core::json::to_json_pretty(ids)); !w)
    return std::unexpected(fmt::format("保存远程配置失败: {0} / Could not save the remote settings: {0}", w.error().message()));
  ::chmod(pending_path(ws).c_str(), 0600);
  return {};
}

// After a write of the list: secrets of pending ids the list does not hold belong to no profile.
void sweep_orphans(const std::filesystem::path& ws, bool portable, const std::vector<RemoteProfile>& list) {
  if (portable) return;
  std::set<std::string> listed;
  for (const auto& p : list) listed.insert(p.id);
  for (const auto& id : read_pending(ws))
    if (!listed.count(id)) delete_credential_secret(kRemoteService, id, ws, portable);
  std::error_code ec;
  std::filesystem::remove(pending_path(ws), ec);
}

std::vector<RemoteProfile> load_locked(const std::filesystem::path& ws, bool portable) {
  std::vector<RemoteProfile> list;
  if (read_profiles(remote_profiles_path(ws), list) != FileState::parsed) return {};
  for (auto& p : list) recompute_has_secret(ws, portable, p);
  return list;
}

std::string settle_id(std::string_view raw) {
  std::string id;
  for (char c : core::trim_unicode_space(raw))
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-') id += c;
  if (!id.empty()) return id;
  std::string hex;
  for (char c : make_uuid_v4())
    if (c != '-') hex += c;
  return "rem-" + hex.substr(0, 10);
}

}  // namespace

std::filesystem::path remote_profiles_path(const std::filesystem::path& workspace) {
  return workspace / "remote_profiles.json";
}

std::vector<RemoteProfile> load_remote_profiles(const std::filesystem::path& workspace, bool portable) {
  return load_locked(workspace, portable);
}

std::expected<void, std::string> save_remote_profiles(const std::filesystem::path& workspace,
                                                      const std::vector<RemoteProfile>& list) {
  auto file = remote_profiles_path(workspace);
  set_aside_unparsable(file);
  if (auto w = core::atomic_write_private_file(file, core::json::to_json_pretty(list)); !w)
    return std::unexpected(fmt::format("保存远程配置失败: {0} / Could not save the remote settings: {0}", w.error().message()));
  return {};
}

std::expected<RemoteProfile, std::string> save_remote_profile(const std::filesystem::path& ws, bool portable,
                                                              RemoteProfile profile,
                                                              const std::optional<RemoteSecret>& secret) {
  if (core::trim_unicode_space(profile.name).empty())
    return std::unexpected(std::string("连接名称不能为空 / Profile name is required"));
  profile.id = settle_id(profile.id);
  std::lock_guard lock(g_profiles_mutex);
  if (secret && !secret->empty()) {
    if (!portable)
      if (auto m = mark_pending(ws, profile.id); !m) return std::unexpected(m.error());
    std::string json = core::json::to_json(*secret);
    auto stored = store_credential_secret(kRemoteService, profile.id, json, ws, portable);
    for (auto& c : json) c = '\0';
    if (!stored) return std::unexpected(stored.error());
  }
  recompute_has_secret(ws, portable, profile);
  auto list = load_locked(ws, portable);
  bool replaced = false;
  for (auto& p : list)
    if (p.id == profile.id) {
      p = profile;
      replaced = true;
      break;
    }
  if (!replaced) list.push_back(profile);
  if (auto r = save_remote_profiles(ws, list); !r) return std::unexpected(r.error());
  sweep_orphans(ws, portable, list);
  return profile;
}

std::expected<bool, std::string> delete_remote_profile(const std::filesystem::path& ws, bool portable,
                                                       const std::string& id) {
  std::lock_guard lock(g_profiles_mutex);
  auto list = load_locked(ws, portable);
  auto before = list.size();
  std::erase_if(list, [&](const RemoteProfile& p) { return p.id == id; });
  delete_credential_secret(kRemoteService, id, ws, portable);
  if (list.size() == before) return false;
  if (auto r = save_remote_profiles(ws, list); !r) return std::unexpected(r.error());
  sweep_orphans(ws, portable, list);
  return true;
}

RemoteSecret load_remote_secret(const std::filesystem::path& ws, bool portable, const std::string& id) {
  auto s = get_credential_secret(kRemoteService, id, ws, portable);
  if (!s) return {};
  auto doc = core::json::parse_document(s->secret);
  for (auto& c : s->secret) c = '\0';
  if (!doc || !doc->root.is_object()) return {};
  auto r = core::json::from_json<RemoteSecret>(*doc);
  return r ? *r : RemoteSecret{};
}

std::expected<ResolvedRemotePath, std::string> resolve_remote_path(const std::filesystem::path& ws, bool portable,
                                                                   std::string_view path) {
  // The server path comes back as the bytes the text names, also for a name that is not UTF-8.
  auto parts = remote::parse_remote_path(path);
  if (!parts) return std::unexpected(fmt::format("无效的远程路径: {0} / Invalid remote path: {0}", path));
  for (auto& p : load_remote_profiles(ws, portable))
    if (p.id == parts->id) {
      ResolvedRemotePath r{p, load_remote_secret(ws, portable, parts->id), std::move(parts->path)};
      return r;
    }
  return std::unexpected("未找到远程连接配置 (" + parts->id + ")，请先在「远程连接」中配置 / Remote profile not found");
}

std::expected<remote::RemoteTestResult, std::string> test_remote_profile(const std::filesystem::path& ws, bool portable,
                                                                         const RemoteProfile& profile,
                                                                         const std::optional<RemoteSecret>& secret) {
  RemoteSecret use;
  if (secret && !secret->empty()) use = *secret;
  else if (!profile.id.empty()) use = load_remote_secret(ws, portable, profile.id);
  auto client = remote::open_remote_client(profile, use);
  if (!client) return std::unexpected(client.error());
  return (*client)->test_connection("");
}

}  // namespace paravonix::app
