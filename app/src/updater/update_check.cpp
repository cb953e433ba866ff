// The update check against the maker's manifest (or an enterprise endpoint) and the release feed, and the
// download of the chosen package.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>

#include "account/service_http.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/session_store.hpp"
#include "paravonix/core/temp_file.hpp"
#include "paravonix/remote/protocols.hpp"
#include "updater/package_signature.hpp"
#include "updater/updater.hpp"

namespace paravonix::app {

namespace fs = std::filesystem;

namespace {

// Fields of one object, read strictly: wrong types make the whole document invalid.
struct ObjectReader {
  // The getters return an empty value on a wrong type and clear `ok`, so a caller can read all its
  // fields first and test `ok` once at the end. The object is held by reference and must outlive
  // the reader.
  const pj::Value& obj;
  bool ok = true;
  // Null counts as absent here, unlike in str_default, u64 and boolean, where a null clears `ok`.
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

// Keys whose repetition would make a document ambiguous: parse_strict rejects it when one of these
// is repeated, while repeats of other keys are tolerated. A key newly read by the parsers below
// belongs here too.
const std::set<std::string, std::less<>> kListedKeys = {
    "version", "tag_name", "betaVersion", "releaseUrl", "html_url", "betaReleaseUrl", "releaseName", "notes",
    "body", "publishedAt", "pub_date", "platforms", "assets", "name", "browser_download_url", "url", "size",
    "published_at", "draft", "signature"};

std::optional<pj::Value> parse_strict(std::string_view body) {
  while (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  std::string text = core::decode_without_bom(core::utf8_encoding(), body);
  auto doc = pj::parse_document(text);
  if (!doc) return std::nullopt;
  for (const auto& d : doc->duplicates)
    if (kListedKeys.count(d.key)) return std::nullopt;
  return std::move(doc->root);
}

// A missing `assets` gives an empty list, but one entry that is no object or has no string `name`
// makes the result nullopt, so callers never see a partial list.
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

// Sets the fields that both sources share. `latest` must already be normalized, as both callers
// see to, because it is stored as it is; without a release name, 1.4.0 is titled "v1.4.0".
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

// An endpoint that is blank or has another scheme counts as none, so the check uses the built-in
// manifest address instead of failing.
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
  // `platforms` may be missing, but when present each entry needs both a url and a signature
  // string; one bad entry discards the whole manifest.
  if (auto it = v->find("platforms"); it != v->end()) {
    if (!it->is_object()) return std::nullopt;
    for (const auto& [k, p] : it->items()) {
      if (!p.is_object()) return std::nullopt;
      auto u = p.find("url"), s = p.find("signature");
      if (u == p.end() || !u->is_string() || s == p.end() || !s->is_string()) return std::nullopt;
      m.platforms.push_back({k, u->get<std::string>(), s->get<std::string>()});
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
    // The beta is taken only when it is not older than the stable version: with stable 1.5.0, beta
    // 1.4.0 is ignored and beta 1.6.0 chosen. Without a stable version it is compared with 0.0.0.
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
  // Says only that the manifest lists some platform; download_update still looks for an entry for
  // this one and for a readable signature.
  r.canOneClickInstall = !m.platforms.empty();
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
  // A feed release is only offered as a link, since download_update keeps nothing but a package
  // signed for in the manifest.
  r.canOneClickInstall = false;
  fill_asset(r, select_update_asset(g.assets, portable, false));
  return r;
}

namespace {

// Asks the manifest first and the release feed only when the manifest brings no update; with a
// custom endpoint the feed is never asked. `manifest_out` may be null. It is filled only if the
// returned result came from the manifest, so an empty one tells download_update that there is
// nothing signed to install.
std::expected<UpdateCheckResult, std::string> run_check(const std::string& channel_text,
                                                        const std::optional<std::string>& endpoint, bool portable,
                                                        std::optional<DomesticManifest>* manifest_out) {
  bool beta = channel_text == "beta";
  std::string channel = beta ? "beta" : "stable";
  auto custom = custom_endpoint_of(endpoint);
  std::string address = custom ? *custom : update_manifest_address();
  address += address.find('?') != std::string::npos ? "&" : "?";
  // The time makes the address differ from one second to the next, so that a cache does not answer
  // with an old manifest. An address with a query gets "&t=", one without gets "?t="; a time of -1
  // becomes 0.
  address += "t=" + std::to_string(std::max<std::int64_t>(0, static_cast<std::int64_t>(std::time(nullptr))));
  auto agent = update_agent(custom && custom->starts_with("http://"));

  // Holds the manifest's fetch error until the feed has had its chance. A manifest that arrived
  // but could not be read leaves it empty.
  std::optional<std::string> pending;
  std::optional<UpdateCheckResult> from_manifest;
  std::optional<DomesticManifest> manifest;
  auto body = update_http_get(agent, address, "application/json");
  if (!body) {
    pending = body.error();
  } else if (auto m = read_domestic_manifest(*body)) {
    from_manifest = update_result_from_manifest(*m, beta, portable, custom.has_value());
    manifest = std::move(m);
  }
  // The updater installs only what the manifest itself signs for, so it learns which source won.
  auto from_the_manifest = [&](UpdateCheckResult r) {
    if (manifest_out) *manifest_out = manifest;
    return r;
  };
  if (custom) {
    if (pending) return std::unexpected(*pending);
    if (!from_manifest) return std::unexpected(std::string("Enterprise update manifest unreachable"));
    return from_the_manifest(*from_manifest);
  }
  // An update in the manifest ends the check at once, even if the feed might carry a higher
  // version.
  if (from_manifest && from_manifest->hasUpdate) return from_the_manifest(*from_manifest);

  std::optional<UpdateCheckResult> from_feed;
  const auto& o = service_origins();
  std::string feed = o.releaseFeed + "/repos/" + o.repoSlug + "/releases";
  auto feed_agent = update_agent(false);
  if (beta) {
    if (auto b = update_http_get(feed_agent, feed + "?per_page=10", "application/vnd.github+json")) {
      if (auto list = read_github_release_list(*b)) {
        // Only the first entry that is no draft counts, which relies on the feed listing the
        // newest release first; if its version cannot be used, later entries are not tried.
        for (const auto& g : *list) {
          if (g.draft) continue;
          from_feed = update_result_from_github_release(g, "beta", portable);
          break;
        }
      }
    }
  } else if (auto b = update_http_get(feed_agent, feed + "/latest", "application/vnd.github+json")) {
    if (auto g = read_github_release(*b); g && !g->draft) {
      from_feed = update_result_from_github_release(*g, "stable", portable);
    }
  }
  if (from_manifest && from_feed) {
    // The manifest has no update at this point. A tie goes to it, and only a strictly higher feed
    // version replaces it: with 1.4.0 in the manifest and 1.5.0 in the feed, the feed wins and
    // `manifest_out` stays empty.
    if (compare_versions(from_feed->latestVersion, from_manifest->latestVersion) > 0)
      return *from_feed;
    return from_the_manifest(*from_manifest);
  }
  if (from_manifest) return from_the_manifest(*from_manifest);
  if (from_feed) return *from_feed;
  // Feed failures are not kept, so the caller gets the manifest's fetch error, or the general text
  // below when the manifest was fetched but unusable.
  if (pending) return std::unexpected(*pending);
  return std::unexpected(std::string("Invalid release payload"));
}

// The last segment of an address's path, percent-decoded; empty when it is no plain file name.
std::string package_file_name(const std::string& url) {
  auto scheme = url.find("://");
  if (scheme == std::string::npos) return {};
  auto slash = url.find('/', scheme + 3);
  if (slash == std::string::npos) return {};
  // An address ending in "/p/a%20b.deb?x=1" gives the path "/p/a%20b.deb" and the name "a b.deb".
  // Without a query the count wraps to a huge number, which substr limits to the end of the
  // string.
  std::string path = url.substr(slash, url.find_first_of("?#", slash) - slash);
  // Decoding comes after the split, so an encoded %2F cannot move the cut; it shows up in the name
  // as '/' and is refused below.
  const std::string name = remote::percent_decode(path.substr(path.rfind('/') + 1));
  if (name.empty() || name.size() > 255 || name.front() == '.') return {};
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '/') return {};
  return name;
}

// "name.deb", then "name (1).deb", "name (2).deb", ...
std::string numbered_name(const std::string& name, unsigned n) {
  if (n == 0) return name;
  // Only the last extension stays behind the number: "a.tar.gz" becomes "a.tar (1).gz".
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name + " (" + std::to_string(n) + ")";
  return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}

std::atomic<std::uint64_t> g_package_temp_counter{0};

// Read, not set and restored: umask() changes the whole process, other threads' new files included.
mode_t process_umask() {
  std::ifstream in("/proc/self/status");
  std::string line;
  // The kernel prints the mask in octal after a tab, which strtoul skips. If the line or the file
  // is missing, the common 022 is assumed.
  while (std::getline(in, line))
    if (line.starts_with("Umask:")) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
  return 022;
}

// The package while it arrives: a temporary in the Downloads folder (one with no name where the file system
// allows it), which gets a name only once its signature verified.
class PackageFile {
 public:
  // `dir` is borrowed, not closed here, and must stay open until publish has run. A failed open
  // shows only in ok(), to be tested before fd() or append() is used.
  explicit PackageFile(int dir) : dir_(dir) {
    auto t = core::FolderTemp::open(dir_, {".paravonix-tmp-", &g_package_temp_counter}, true);
    if (t) temp_ = std::move(*t);
  }
  bool ok() const { return temp_.is_open(); }
  int fd() const { return temp_.fd(); }
  std::uint64_t size() const { return size_; }
  // Writes all `n` bytes, however many calls that takes. `size_` grows with what write accepted,
  // so the signature check later maps that length, not one announced by the server.
  bool append(const char* p, std::size_t n) {
    while (n > 0) {
      ssize_t w = ::write(temp_.fd(), p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
      size_ += static_cast<std::uint64_t>(w);
    }
    return true;
  }
  // Gives the verified file the first free name; an existing file is never replaced.
  std::optional<std::string> publish(const std::string& name) {
    // A download is as readable as any the user saves: the umask decides, not the temporary's 0600.
    if (::fchmod(temp_.fd(), 0644 & ~process_umask()) != 0 || ::fsync(temp_.fd()) != 0) return std::nullopt;
    // Mode and data are settled before this loop, so the final name never shows an unfinished
    // file; with umask 027 it gets 0640. The plain name is tried first, then (1) to (999), and
    // only EEXIST moves on to the next.
    for (unsigned n = 0; n < 1000; ++n) {
      std::string candidate = numbered_name(name, n);
      std::error_code ec = temp_.place(candidate, false);
      if (!ec) {
        ::fsync(dir_);
        return candidate;
      }
      if (ec.value() != EEXIST) return std::nullopt;
    }
    return std::nullopt;
  }

 private:
  int dir_;
  core::FolderTemp temp_;
  std::uint64_t size_ = 0;
};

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
  // Only the file name counts, not the folders above it, and only A to Z are lowered, so
  // "App-Portable" matches.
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
    // 18 is the length of the prefix with its opening quote, and 19 adds the closing one, so
    // XDG_DOWNLOAD_DIR="$HOME/Saved" yields $HOME/Saved. A line holding just the prefix gives an
    // empty value and is passed over.
    std::string v = line.substr(18, line.size() - 19);
    // What follows "$HOME/" is joined to the home folder found above. A value that starts with
    // neither this nor "/" is ignored and the scan goes on.
    if (v.starts_with("$HOME/")) return h / v.substr(6);
    if (v.starts_with("/")) return v;
  }
  return h / "Downloads";
}

// Runs a fresh check instead of taking an earlier result, then downloads, verifies and names the
// package in that order. Each return before the last one puts its cause into `fallbackReason` and
// does not set `installed`.
UpdateDownloadOutcome download_update(const std::string& channel, const std::optional<std::string>& endpoint,
                                      bool portable, const fs::path& downloads_dir, DownloadProgress progress) {
  UpdateDownloadOutcome out;
  std::optional<DomesticManifest> manifest;
  auto r = run_check(channel, endpoint, portable, &manifest);
  if (!r) {
    out.fallbackReason = r.error();
    return out;
  }
  // Set before the remaining tests, so a caller learns the new version even when the package
  // cannot be fetched.
  out.version = r->latestVersion;
  if (!r->hasUpdate) {
    out.fallbackReason = "No newer version";
    return out;
  }
  // Only the manifest's own signed entry for this platform is installed; a feed's or an asset's download is
  // offered as a link by the page, never kept by the updater.
  const UpdatePlatform* entry = nullptr;
  // The outer loop runs over the keys, so their order in kUpdatePlatformKeys decides, not the
  // order in the manifest. `entry` points into `manifest`, which must stay unchanged while it is
  // used.
  if (manifest)
    for (auto key : kUpdatePlatformKeys) {
      for (const auto& p : manifest->platforms)
        if (p.key == key) {
          entry = &p;
          break;
        }
      if (entry) break;
    }
  auto key = parse_package_public_key(service_origins().updatePublicKey);
  auto sig = entry ? parse_package_signature(entry->signature) : std::nullopt;
  if (!entry || !key || !sig) {
    out.fallbackReason = std::string(kNoSignedArtifact);
    return out;
  }
  const bool custom = custom_endpoint_of(endpoint).has_value();
  std::string url = allowed_release_url(entry->url, "", custom);
  // A custom manifest may come over plain http, but its package may not: whatever the call above
  // lets through, this test still asks for https.
  if (!url.starts_with("https://")) {
    out.fallbackReason = "No allowed https package for this platform";
    return out;
  }
  std::string file_name = package_file_name(url);
  if (file_name.empty()) {
    out.fallbackReason = "The package has no usable file name";
    return out;
  }
  std::error_code ec;
  fs::create_directories(downloads_dir, ec);
  int dir = ::open(downloads_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) {
    out.fallbackReason = "Could not save the package to " + downloads_dir.string();
    return out;
  }
  // Declared before `file`, hence destroyed after it, so the descriptor stays open for as long as
  // PackageFile uses it.
  struct DirCloser {
    int fd;
    ~DirCloser() { ::close(fd); }
  } dir_closer{dir};
  PackageFile file(dir);
  if (!file.ok()) {
    out.fallbackReason = "Could not save the package to " + downloads_dir.string();
    return out;
  }
  HttpAgent agent = update_agent(false);
  // The 12 seconds that update_agent allows for a small JSON answer would not suit a large
  // package, so the total is replaced here and the stall limit raised to 30.
  agent.totalTimeoutSecs = 0;
  agent.stallTimeoutSecs = 30;
  agent.maxBody = kMaxUpdateDownload;
  agent.bodySink = [&file](const char* p, std::size_t n) { return file.append(p, n); };
  if (progress) {
    progress(0, std::nullopt);
    agent.onBodyProgress = progress;
  }
  auto resp = http_send(agent, "GET", url, {{"Accept", "application/octet-stream"}}, std::nullopt);
  if (!resp) {
    out.fallbackReason = "Download failed: " + resp.error();
    return out;
  }
  if (resp->status >= 300) {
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
  // Reads back what was written through the same descriptor, so the file checked is the one that
  // publish names. The check must come first, since publish makes none of its own.
  if (!verify_package_signature(*key, *sig, file.fd(), file.size())) {
    out.fallbackReason = std::string(kNoSignedArtifact);
    return out;
  }
  auto saved = file.publish(file_name);
  if (!saved) {
    out.fallbackReason = "Could not save the package to " + downloads_dir.string();
    return out;
  }
  // Means that the verified package lies in the downloads folder; nothing here runs or unpacks it.
  // The path uses the name publish returned, which may carry a number.
  out.installed = true;
  out.path = (downloads_dir / *saved).string();
  return out;
}

}  // namespace paravonix::app
