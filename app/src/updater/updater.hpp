#pragma once
// Release versions, the download choice, the address allow-list, the update check and the download of the
// chosen package.
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/core/json.hpp"

namespace paravonix::app {

namespace pj = core::json;

struct ReleaseVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
};

struct RemoteAsset {
  std::string name;
  std::string browser_download_url;
  std::string url;
  std::uint64_t size = 0;
};

struct UpdateAsset {
  std::string url;
  std::string name;
  std::uint64_t size = 0;
};

struct UpdateCheckResult {
  std::string currentVersion;
  std::string latestVersion;
  bool hasUpdate = false;
  std::string releaseUrl;
  std::string releaseName;
  std::string releaseNotes;
  std::string publishedAt;
  std::string source;
  std::string channel;
  bool canOneClickInstall = false;
  std::string assetUrl;
  std::string assetName;
  std::uint64_t assetSize = 0;
};
PARAVONIX_RECORD(UpdateCheckResult, PV_FIELD(currentVersion, pj::req), PV_FIELD(latestVersion, pj::req),
                 PV_FIELD(hasUpdate, pj::req), PV_FIELD(releaseUrl, pj::req), PV_FIELD(releaseName, pj::req),
                 PV_FIELD(releaseNotes, pj::req), PV_FIELD(publishedAt, pj::req), PV_FIELD(source, pj::req),
                 PV_FIELD(channel, pj::req), PV_FIELD(canOneClickInstall, pj::req), PV_FIELD(assetUrl, pj::req),
                 PV_FIELD(assetName, pj::req), PV_FIELD(assetSize, pj::req));

// One entry of the manifest's `platforms`: the signed package the updater installs for that platform.
struct UpdatePlatform {
  std::string key;
  std::string url;
  std::string signature;
};

struct DomesticManifest {
  std::optional<std::string> version, tag_name, betaVersion, releaseUrl, html_url, betaReleaseUrl, releaseName, notes,
      body, publishedAt, pub_date;
  std::vector<UpdatePlatform> platforms;  // in the document's order
  std::vector<RemoteAsset> assets;
};

struct GithubRelease {
  std::optional<std::string> tag_name, name, html_url, body, published_at;
  bool draft = false;
  std::vector<RemoteAsset> assets;
};

enum class AssetRule { portableExe, setupExe, msi, exe, deb, appimage };

inline constexpr const char* kUpdateProgramVersion = "1.5.0";
inline constexpr const char* kUpdateArch = "x86_64";

std::string normalize_version(std::string_view s);
std::optional<ReleaseVersion> parse_release_version(std::string_view s);
int compare_versions(std::string_view a, std::string_view b);
bool asset_matches_arch(std::string_view lower_name, std::string_view arch);
std::optional<std::string> find_asset_name(const std::vector<std::string>& names, AssetRule rule, bool with_arch,
                                           std::string_view arch = kUpdateArch);
UpdateAsset select_update_asset(const std::vector<RemoteAsset>& assets, bool portable, bool custom);
std::string allowed_release_url(const std::optional<std::string>& candidate, const std::string& fallback, bool custom);

std::string update_site_origin();
std::string update_manifest_address();
std::string update_product_page();
std::string update_repository_page();

// Strict readers: BOM stripped, one value, no duplicated listed key, exact types.
std::optional<DomesticManifest> read_domestic_manifest(std::string_view body);
std::optional<GithubRelease> read_github_release(std::string_view body);
std::optional<std::vector<GithubRelease>> read_github_release_list(std::string_view body);

std::optional<UpdateCheckResult> update_result_from_manifest(const DomesticManifest& m, bool beta, bool portable,
                                                             bool custom);
std::optional<UpdateCheckResult> update_result_from_github_release(const GithubRelease& r, const std::string& channel,
                                                                   bool portable);
std::expected<UpdateCheckResult, std::string> check_for_update(const std::string& channel,
                                                                const std::optional<std::string>& endpoint,
                                                                bool portable);
bool running_as_portable(bool state_portable);

// The one-click install on Linux: the manifest's signed package for this platform, verified against the
// built-in public key, saved under a free name in the Downloads folder (nothing is run, nothing replaced).
// `installed` says it was verified and saved at `path`.
struct UpdateDownloadOutcome {
  bool installed = false;
  std::string version;
  std::string path;
  std::string fallbackReason;
};
PARAVONIX_RECORD(UpdateDownloadOutcome, PV_FIELD(installed, pj::req), PV_FIELD(version, pj::req),
                 PV_FIELD(path, pj::req), PV_FIELD(fallbackReason, pj::req));
inline constexpr std::uint64_t kMaxUpdateDownload = 512ull * 1024 * 1024;
// The `platforms` keys this build's updater takes, first match wins.
inline constexpr std::string_view kUpdatePlatformKeys[] = {"linux-x86_64-deb", "linux-x86_64"};
inline constexpr std::string_view kNoSignedArtifact = "No signed updater artifact published for this platform yet";
// The page's event for the one-click download: {"downloaded": bytes so far, "total": announced length or null}.
inline constexpr std::string_view kUpdateProgressEvent = "paravonix://update-download-progress";
// `progress` hears the package's bytes as they arrive and its announced length (none when unknown).
using DownloadProgress = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;
UpdateDownloadOutcome download_update(const std::string& channel, const std::optional<std::string>& endpoint,
                                      bool portable, const std::filesystem::path& downloads_dir,
                                      DownloadProgress progress = {});
std::filesystem::path xdg_downloads_dir();

}  // namespace paravonix::app
