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
#include "paravonix/remote/protocols.hpp"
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

// User information in the host ("http://u:pass@host/dav") goes to the profile's user name and the secret's
// password, so that the password is neither written to remote_profiles.json nor shown in an error text. A user
// name or password there that the form contradicts is refused when `strict`, else the form's stay.
std::expected<void, std::string> take_host_credentials(RemoteProfile& p, RemoteSecret& s, bool strict) {
  const std::size_t scheme = p.host.find("://");
  const std::size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  std::size_t to = p.host.find_first_of("/?#", from);
  if (to == std::string::npos) to = p.host.size();
  const std::size_t at = p.host.rfind('@', to == 0 ? 0 : to - 1);
  if (at == std::string::npos || at < from || at >= to) return {};
  const std::string_view info = std::string_view(p.host).substr(from, at - from);
  const std::size_t colon = info.find(':');
  const std::string user = remote::percent_decode(info.substr(0, colon));
  std::optional<std::string> password;
  if (colon != std::string_view::npos) password = remote::percent_decode(info.substr(colon + 1));
  const bool user_clash = !user.empty() && !p.username.empty() && p.username != user;
  const bool password_clash = password && !password->empty() && !s.password.empty() && s.password != *password;
  if (strict && (user_clash || password_clash))
    return std::unexpected(std::string(
        "主机地址中的用户名或密码与表单中的不同，请只在用户名和密码栏中填写 / The host address holds a user name or "
        "password other than the form's: enter them in the user name and password fields only"));
  if (!user.empty() && p.username.empty()) p.username = user;
  if (password && !password->empty() && s.password.empty()) s.password = *password;
  if (password) std::fill(password->begin(), password->end(), '\0');
  p.host.erase(from, at + 1 - from);
  return {};
}

// A stored secret belongs to the server and the user it was saved for: another protocol, host, port or user
// name must not receive it.
bool same_target(RemoteProfile a, const RemoteProfile& b) {
  RemoteSecret ignored;
  (void)take_host_credentials(a, ignored, false);
  return a.protocol == b.protocol && a.host == b.host && a.port == b.port && a.username == b.username;
}

const RemoteProfile* stored_profile(const std::vector<RemoteProfile>& list, const std::string& id) {
  for (const auto& p : list)
    if (p.id == id) return &p;
  return nullptr;
}

constexpr std::string_view kAskPasswordAgain =
    "已保存的密码只用于保存时的协议、主机、端口和用户名，请重新输入密码 / The saved password is only used for the "
    "protocol, host, port and user name it was saved with: enter the password again";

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
  RemoteSecret given = secret.value_or(RemoteSecret{});
  const bool form_secret = !given.empty();
  if (auto t = take_host_credentials(profile, given, true); !t) return std::unexpected(t.error());
  std::lock_guard lock(g_profiles_mutex);
  const auto before = load_locked(ws, portable);
  const RemoteProfile* old = stored_profile(before, profile.id);
  if (!form_secret && !given.empty()) {
    // Only a password came, in the host: the stored passphrase and token stay.
    RemoteSecret stored = load_remote_secret(ws, portable, profile.id);
    stored.password = std::move(given.password);
    given = std::move(stored);
  } else if (given.empty() && old && old->hasSecret && !same_target(*old, profile)) {
    return std::unexpected(std::string(kAskPasswordAgain));
  }
  if (!given.empty()) {
    if (!portable)
      if (auto m = mark_pending(ws, profile.id); !m) return std::unexpected(m.error());
    std::string json = core::json::to_json(given);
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
      // A profile saved before user information was taken out of hosts still reaches its server without it.
      (void)take_host_credentials(r.profile, r.secret, false);
      return r;
    }
  return std::unexpected("未找到远程连接配置 (" + parts->id + ")，请先在「远程连接」中配置 / Remote profile not found");
}

std::expected<remote::RemoteTestResult, std::string> test_remote_profile(const std::filesystem::path& ws, bool portable,
                                                                         const RemoteProfile& profile,
                                                                         const std::optional<RemoteSecret>& secret) {
  RemoteProfile target = profile;
  RemoteSecret use = secret.value_or(RemoteSecret{});
  if (auto t = take_host_credentials(target, use, true); !t) return std::unexpected(t.error());
  if (use.empty() && !target.id.empty()) {
    RemoteSecret stored = load_remote_secret(ws, portable, target.id);
    if (!stored.empty()) {
      const auto list = load_remote_profiles(ws, portable);
      const RemoteProfile* saved = stored_profile(list, target.id);
      if (!saved || !same_target(*saved, target)) return std::unexpected(std::string(kAskPasswordAgain));
      use = std::move(stored);
    }
  }
  auto client = remote::open_remote_client(target, use);
  if (!client) return std::unexpected(client.error());
  return (*client)->test_connection("");
}

}  // namespace paravonix::app
