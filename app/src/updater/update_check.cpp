// The update check against the maker's manifest (or an enterprise endpoint) and the release feed, and the
// download of the chosen package.
#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "account/service_http.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/session_store.hpp"
#include "updater/updater.hpp"

namespace paravonix::app {

namespace fs = std::filesystem;

namespace {

// Fields of one object, read strictly: wrong types make the whole document invalid.
struct ObjectReader {
  const pj::Value& obj;
  bool ok = true;
  std::optional<std::string> str(const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) {
      ok = false;
      return std::nullopt;
    }
    return it->get<std::string>();
  }
  std::string str_default(const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return {};
    if (!it->is_string()) {
      ok = false;
      return {};
    }
    return it->get<std::string>();
  }
  std::uint64_t u64(const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return 0;
    if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
      ok = false;
      return 0;
    }
    return it->get<std::uint64_t>();
  }
  bool boolean(const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return false;
    if (!it->is_boolean()) {
      ok = false;
      return false;
    }
    return it->get<bool>();
  }
};

const std::set<std::string, std::less<>> kListedKeys = {
    "version", "tag_name", "betaVersion", "releaseUrl", "html_url", "betaReleaseUrl", "releaseName", "notes",
    "body", "publishedAt", "pub_date", "platforms", "assets", "name", "browser_download_url", "url", "size",
    "sha256", "published_at", "draft", "signature"};

std::optional<pj::Value> parse_strict(std::string_view body) {
  while (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  std::string text = core::decode_without_bom(core::utf8_encoding(), body);
  auto doc = pj::parse_document(text);
  if (!doc) return std::nullopt;
  for (const auto& d : doc->duplicates)
    if (kListedKeys.count(d.key)) return std::nullopt;
  return std::move(doc->root);
}

std::optional<std::vector<RemoteAsset>> read_assets(const pj::Value& obj) {
  std::vector<RemoteAsset> out;
  auto it = obj.find("assets");
  if (it == obj.end()) return out;
  if (!it->is_array()) return std::nullopt;
  for (const auto& a : *it) {
    if (!a.is_object()) return std::nullopt;
    ObjectReader r{a};
    auto name = a.find("name");
    if (name == a.end() || !name->is_string()) return std::nullopt;
    RemoteAsset asset;
    asset.name = name->get<std::string>();
    asset.browser_download_url = r.str_default("browser_download_url");
    asset.url = r.str_default("url");
    asset.size = r.u64("size");
    asset.sha256 = r.str("sha256");
    if (!r.ok) return std::nullopt;
    out.push_back(std::move(asset));
  }
  return out;
}

std::optional<GithubRelease> release_from(const pj::Value& v) {
  if (!v.is_object()) return std::nullopt;
  ObjectReader r{v};
  GithubRelease g;
  g.tag_name = r.str("tag_name");
  g.name = r.str("name");
  g.html_url = r.str("html_url");
  g.body = r.str("body");
  g.published_at = r.str("published_at");
  g.draft = r.boolean("draft");
  auto assets = read_assets(v);
  if (!r.ok || !assets) return std::nullopt;
  g.assets = std::move(*assets);
  return g;
}

std::string trim(const std::optional<std::string>& s) { return s ? std::string(core::trim_unicode_space(*s)) : ""; }

void fill_common(UpdateCheckResult& r, std::string latest, const std::optional<std::string>& name) {
  r.currentVersion = normalize_version(kUpdateProgramVersion);
  r.latestVersion = std::move(latest);
  r.hasUpdate = compare_versions(r.latestVersion, r.currentVersion) > 0;
  r.releaseName = trim(name);
  if (r.releaseName.empty()) r.releaseName = "v" + r.latestVersion;
}

void fill_asset(UpdateCheckResult& r, const UpdateAsset& a) {
  r.assetUrl = a.url;
  r.assetName = a.name;
  r.assetSize = a.size;
}

HttpAgent update_agent(bool allow_http) {
  HttpAgent a;
  a.userAgent = std::string("Paravonix/") + kUpdateProgramVersion;
  a.connectTimeoutSecs = 6;
  a.totalTimeoutSecs = 12;
  a.stallTimeoutSecs = 12;
  a.redirects = 6;  // follows at most 5
  a.allowHttp = allow_http;
  return a;
}

std::expected<std::string, std::string> update_http_get(const HttpAgent& agent, const std::string& url,
                                                        const std::string& accept) {
  auto r = http_send(agent, "GET", url,
                     {{"Accept", accept}, {"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}}, std::nullopt);
  if (!r) return std::unexpected(std::string("连不上更新服务器，请检查网络后再试 / Cannot reach the update server; check the network and try again"));
  if (r->status == 429 || r->status == 403) return std::unexpected(std::string("检查太频繁，请稍后再试 / Checked too often; please try again later"));
  if (r->status >= 400) return std::unexpected(fmt::format("更新服务器返回错误（{0}） / The update server answered with an error ({0})", r->status));
  if (!r->bodyError.empty()) return std::unexpected(fmt::format("读取更新信息失败：{0} / Could not read the update information: {0}", r->bodyError));
  return core::decode_without_bom(core::utf8_encoding(), r->body);
}

std::optional<std::string> custom_endpoint_of(const std::optional<std::string>& endpoint) {
  if (!endpoint) return std::nullopt;
  std::string e(core::trim_unicode_space(*endpoint));
  if (e.starts_with("https://") || e.starts_with("http://")) return e;
  return std::nullopt;
}

}  // namespace

std::optional<DomesticManifest> read_domestic_manifest(std::string_view body) {
  auto v = parse_strict(body);
  if (!v || !v->is_object()) return std::nullopt;
  ObjectReader r{*v};
  DomesticManifest m;
  m.version = r.str("version");
  m.tag_name = r.str("tag_name");
  m.betaVersion = r.str("betaVersion");
  m.releaseUrl = r.str("releaseUrl");
  m.html_url = r.str("html_url");
  m.betaReleaseUrl = r.str("betaReleaseUrl");
  m.releaseName = r.str("releaseName");
  m.notes = r.str("notes");
  m.body = r.str("body");
  m.publishedAt = r.str("publishedAt");
  m.pub_date = r.str("pub_date");
  if (auto it = v->find("platforms"); it != v->end()) {
    if (!it->is_object()) return std::nullopt;
    for (const auto& [k, p] : it->items()) {
      if (!p.is_object()) return std::nullopt;
      auto u = p.find("url"), s = p.find("signature");
      if (u == p.end() || !u->is_string() || s == p.end() || !s->is_string()) return std::nullopt;
      ++m.platformCount;
    }
  }
  auto assets = read_assets(*v);
  if (!r.ok || !assets) return std::nullopt;
  m.assets = std::move(*assets);
  return m;
}

std::optional<GithubRelease> read_github_release(std::string_view body) {
  auto v = parse_strict(body);
  if (!v) return std::nullopt;
  return release_from(*v);
}

std::optional<std::vector<GithubRelease>> read_github_release_list(std::string_view body) {
  auto v = parse_strict(body);
  if (!v || !v->is_array()) return std::nullopt;
  std::vector<GithubRelease> out;
  for (const auto& e : *v) {
    auto g = release_from(e);
    if (!g) return std::nullopt;
    out.push_back(std::move(*g));
  }
  return out;
}

std::optional<UpdateCheckResult> update_result_from_manifest(const DomesticManifest& m, bool beta, bool portable,
                                                             bool custom) {
  std::optional<std::string> candidate = m.version ? m.version : m.tag_name;
  if (beta && m.betaVersion) {
    std::string reference = candidate && !candidate->empty() ? *candidate : "0.0.0";
    if (compare_versions(*m.betaVersion, reference) >= 0) candidate = m.betaVersion;
  }
  std::string latest = normalize_version(candidate.value_or(""));
  if (latest.empty()) return std::nullopt;
  UpdateCheckResult r;
  fill_common(r, latest, m.releaseName);
  std::optional<std::string> page;
  if (beta && m.betaReleaseUrl) page = m.betaReleaseUrl;
  else if (m.releaseUrl) page = m.releaseUrl;
  else page = m.html_url;
  r.releaseUrl = allowed_release_url(page, update_product_page(), custom);
  r.releaseNotes = trim(m.notes ? m.notes : m.body);
  r.publishedAt = trim(m.publishedAt ? m.publishedAt : m.pub_date);
  r.source = "kivo";
  r.channel = beta ? "beta" : "stable";
  r.canOneClickInstall = m.platformCount > 0;
  fill_asset(r, select_update_asset(m.assets, portable, custom));
  return r;
}

std::optional<UpdateCheckResult> update_result_from_github_release(const GithubRelease& g, const std::string& channel,
                                                                   bool portable) {
  std::string latest = normalize_version((g.tag_name ? g.tag_name : g.name).value_or(""));
  if (latest.empty()) return std::nullopt;
  UpdateCheckResult r;
  fill_common(r, latest, g.name);
  r.releaseUrl = allowed_release_url(g.html_url, update_repository_page() + "/releases", false);
  r.releaseNotes = trim(g.body);
  r.publishedAt = trim(g.published_at);
  r.source = "github";
  r.channel = channel;
  r.canOneClickInstall = false;
  fill_asset(r, select_update_asset(g.assets, portable, false));
  return r;
}

namespace {

std::expected<UpdateCheckResult, std::string> run_check(const std::string& channel_text,
                                                        const std::optional<std::string>& endpoint, bool portable,
                                                        std::vector<RemoteAsset>* assets_out) {
  bool beta = channel_text == "beta";
  std::string channel = beta ? "beta" : "stable";
  auto custom = custom_endpoint_of(endpoint);
  std::string address = custom ? *custom : update_manifest_address();
  address += address.find('?') != std::string::npos ? "&" : "?";
  address += "t=" + std::to_string(std::max<std::int64_t>(0, static_cast<std::int64_t>(std::time(nullptr))));
  auto agent = update_agent(custom && custom->starts_with("http://"));

  std::optional<std::string> pending;
  std::optional<UpdateCheckResult> from_manifest;
  std::vector<RemoteAsset> manifest_assets;
  auto body = update_http_get(agent, address, "application/json");
  if (!body) {
    pending = body.error();
  } else if (auto m = read_domestic_manifest(*body)) {
    from_manifest = update_result_from_manifest(*m, beta, portable, custom.has_value());
    manifest_assets = m->assets;
  }
  auto with_assets = [&](UpdateCheckResult r, std::vector<RemoteAsset> a) {
    if (assets_out) *assets_out = std::move(a);
    return r;
  };
  if (custom) {
    if (pending) return std::unexpected(*pending);
    if (!from_manifest) return std::unexpected(std::string("Enterprise update manifest unreachable"));
    return with_assets(*from_manifest, manifest_assets);
  }
  if (from_manifest && from_manifest->hasUpdate) return with_assets(*from_manifest, manifest_assets);

  std::optional<UpdateCheckResult> from_feed;
  std::vector<RemoteAsset> feed_assets;
  const auto& o = service_origins();
  std::string feed = o.releaseFeed + "/repos/" + o.repoSlug + "/releases";
  auto feed_agent = update_agent(false);
  if (beta) {
    if (auto b = update_http_get(feed_agent, feed + "?per_page=10", "application/vnd.github+json")) {
      if (auto list = read_github_release_list(*b)) {
        for (const auto& g : *list) {
          if (g.draft) continue;
          from_feed = update_result_from_github_release(g, "beta", portable);
          feed_assets = g.assets;
          break;
        }
      }
    }
  } else if (auto b = update_http_get(feed_agent, feed + "/latest", "application/vnd.github+json")) {
    if (auto g = read_github_release(*b); g && !g->draft) {
      from_feed = update_result_from_github_release(*g, "stable", portable);
      feed_assets = g->assets;
    }
  }
  if (from_manifest && from_feed) {
    if (compare_versions(from_feed->latestVersion, from_manifest->latestVersion) > 0)
      return with_assets(*from_feed, feed_assets);
    return with_assets(*from_manifest, manifest_assets);
  }
  if (from_manifest) return with_assets(*from_manifest, manifest_assets);
  if (from_feed) return with_assets(*from_feed, feed_assets);
  if (pending) return std::unexpected(*pending);
  return std::unexpected(std::string("Invalid release payload"));
}

std::string sha256_hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 15];
  }
  return out;
}

bool write_atomically(const fs::path& target, std::string_view data) {
  fs::path tmp = target;
  tmp += ".part-" + core::new_uuid_text();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n <= 0) {
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    off += static_cast<std::size_t>(n);
  }
  bool ok = ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::expected<UpdateCheckResult, std::string> check_for_update(const std::string& channel,
                                                                const std::optional<std::string>& endpoint,
                                                                bool portable) {
  return run_check(channel, endpoint, portable, nullptr);
}

bool running_as_portable(bool state_portable) {
  if (state_portable) return true;
  std::error_code ec;
  auto exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return false;
  std::string name = exe.filename().string();
  for (auto& c : name)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return name.find("portable") != std::string::npos;
}

fs::path xdg_downloads_dir() {
  const char* home = std::getenv("HOME");
  fs::path h = home && *home ? fs::path(home) : fs::path("/");
  // user-dirs.dirs names it as XDG_DOWNLOAD_DIR="$HOME/..."
  const char* cfg = std::getenv("XDG_CONFIG_HOME");
  fs::path conf = (cfg && *cfg ? fs::path(cfg) : h / ".config") / "user-dirs.dirs";
  std::ifstream in(conf);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("XDG_DOWNLOAD_DIR=\"") || !line.ends_with("\"")) continue;
    std::string v = line.substr(18, line.size() - 19);
    if (v.starts_with("$HOME/")) return h / v.substr(6);
    if (v.starts_with("/")) return v;
  }
  return h / "Downloads";
}

UpdateDownloadOutcome download_update(const std::string& channel, const std::optional<std::string>& endpoint,
                                      bool portable, const fs::path& downloads_dir, DownloadProgress progress) {
  UpdateDownloadOutcome out;
  std::vector<RemoteAsset> assets;
  auto r = run_check(channel, endpoint, portable, &assets);
  if (!r) {
    out.fallbackReason = r.error();
    return out;
  }
  out.version = r->latestVersion;
  if (!r->hasUpdate || r->assetUrl.empty()) {
    out.fallbackReason = r->hasUpdate ? "No allowed https package for this platform" : "No newer version";
    return out;
  }
  if (!r->assetUrl.starts_with("https://")) {
    out.fallbackReason = "The package address is not https";
    return out;
  }
  std::string sha;
  for (const auto& a : assets)
    if (a.name == r->assetName && a.sha256) sha = *a.sha256;
  std::string file_name = fs::path(r->assetName).filename().string();
  if (file_name.empty() || file_name == "." || file_name == ".." || file_name.find('/') != std::string::npos) {
    out.fallbackReason = "The package has no usable file name";
    return out;
  }
  if (r->assetSize > kMaxUpdateDownload) {
    out.fallbackReason = "The package is larger than 512 MiB";
    return out;
  }
  HttpAgent agent = update_agent(false);
  agent.totalTimeoutSecs = 0;
  agent.stallTimeoutSecs = 30;
  agent.maxBody = kMaxUpdateDownload;
  if (progress) {
    progress(0, r->assetSize > 0 ? std::optional<std::uint64_t>(r->assetSize) : std::nullopt);
    agent.onBodyProgress = progress;
  }
  auto resp = http_send(agent, "GET", r->assetUrl, {{"Accept", "application/octet-stream"}}, std::nullopt);
  if (!resp) {
    out.fallbackReason = "Download failed: " + resp.error();
    return out;
  }
  if (resp->status >= 400 || (resp->status >= 300 && resp->status < 400)) {
    out.fallbackReason = "Download failed: HTTP " + std::to_string(resp->status);
    return out;
  }
  if (resp->bodyTooLong) {
    out.fallbackReason = "The package is larger than 512 MiB";
    return out;
  }
  if (!resp->bodyError.empty()) {
    out.fallbackReason = "Download failed: " + resp->bodyError;
    return out;
  }
  if (!sha.empty()) {
    std::string want(core::trim_unicode_space(sha));
    for (auto& c : want)
      if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (sha256_hex(resp->body) != want) {
      out.fallbackReason = "The package's SHA-256 checksum does not match";
      return out;
    }
  }
  std::error_code ec;
  fs::create_directories(downloads_dir, ec);
  fs::path target = downloads_dir / file_name;
  if (!write_atomically(target, resp->body)) {
    out.fallbackReason = "Could not save the package to " + downloads_dir.string();
    return out;
  }
  out.installed = true;
  out.path = target.string();
  return out;
}

}  // namespace paravonix::app
