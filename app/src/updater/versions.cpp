// Version order, the download choice and the release-address allow-list.
#include <algorithm>
#include <charconv>

#include "account/service_http.hpp"
#include "paravonix/core/session_store.hpp"
#include "updater/updater.hpp"

namespace paravonix::app {

namespace {

// Decides which release is newer, which package to download and whether an address may be used.
// Version text is normalized, split into numeric parts and prerelease identifiers, then compared
// part by part, with plain byte order when either side doesn't parse. A package is picked by name
// through an ordered rule list, and its address must then pass the allow-list, where an empty
// result means no package. The code keeps no state of its own; site and repository addresses are
// read from service_origins() on each call.
std::optional<std::uint64_t> decimal(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// string_view::compare promises just a negative, zero or positive number, so the result is reduced
// to -1, 0 or 1, the values compare_versions returns elsewhere.
int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

int bytes_order(std::string_view a, std::string_view b) { return sign(a.compare(b)); }

}  // namespace

// Trims twice, because removing the prefix can expose new space: " v 1.5.0 " becomes " 1.5.0" in
// the middle and "1.5.0" at the end. Repeated prefixes such as "vV1.5.0" go as well.
std::string normalize_version(std::string_view s) {
  s = core::trim_unicode_space(s);
  while (!s.empty() && (s.front() == 'v' || s.front() == 'V')) s.remove_prefix(1);
  return std::string(core::trim_unicode_space(s));
}

// Returns nullopt unless the part before any '-' or '+' is two or three plain decimal numbers that
// fit 64 bits. "1.5" parses as 1.5.0, because patch keeps its default of 0.
std::optional<ReleaseVersion> parse_release_version(std::string_view text) {
  std::string norm = normalize_version(text);
  std::string_view s = norm;
  // The build suffix has to go before the search for '-', or "1.2.3+a-b" would be read as a
  // prerelease "b".
  s = s.substr(0, s.find('+'));
  std::string_view core_part = s, pre_text;
  bool has_pre = false;
  // Splits at the first dash, so later dashes stay inside an identifier: "1.2.0-rc-1.4" gives the
  // identifiers "rc-1" and "4".
  if (auto dash = s.find('-'); dash != std::string_view::npos) {
    core_part = s.substr(0, dash);
    pre_text = core::trim_unicode_space(s.substr(dash + 1));
    has_pre = true;
  }
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    auto dot = core_part.find('.', start);
    // Empty pieces are kept here on purpose: "1..2" and "1.2." each yield one, and decimal() then
    // rejects the whole version.
    pieces.push_back(core_part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() < 2 || pieces.size() > 3) return std::nullopt;
  ReleaseVersion v;
  std::uint64_t* slots[3] = {&v.major, &v.minor, &v.patch};
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    auto n = decimal(pieces[i]);
    if (!n) return std::nullopt;
    *slots[i] = *n;
  }
  if (has_pre) {
    std::size_t b = 0;
    while (b <= pre_text.size()) {
      auto dot = pre_text.find('.', b);
      auto piece = pre_text.substr(b, dot == std::string_view::npos ? std::string_view::npos : dot - b);
      // Unlike in the numeric part, empty identifiers are dropped. "1.0.0-" therefore ends up with
      // an empty list and ranks as the plain release 1.0.0.
      if (!piece.empty()) v.pre.emplace_back(piece);
      if (dot == std::string_view::npos) break;
      b = dot + 1;
    }
  }
  return v;
}

// Returns -1, 0 or 1 for a older than, equal to or newer than b. Build suffixes don't count when
// both sides parse, so "1.5.0+a" equals "1.5.0+b".
int compare_versions(std::string_view a, std::string_view b) {
  auto pa = parse_release_version(a);
  auto pb = parse_release_version(b);
  if (!pa || !pb) return bytes_order(normalize_version(a), normalize_version(b));
  if (pa->major != pb->major) return pa->major < pb->major ? -1 : 1;
  if (pa->minor != pb->minor) return pa->minor < pb->minor ? -1 : 1;
  if (pa->patch != pb->patch) return pa->patch < pb->patch ? -1 : 1;
  if (pa->pre.empty() && pb->pre.empty()) return 0;
  // With equal numbers, the side without identifiers is the finished release and ranks above its
  // prereleases: 1.5.0 is newer than 1.5.0-beta.9.
  if (pa->pre.empty()) return 1;
  if (pb->pre.empty()) return -1;
  for (std::size_t i = 0; i < pa->pre.size() && i < pb->pre.size(); ++i) {
    const auto& x = pa->pre[i];
    const auto& y = pb->pre[i];
    auto nx = decimal(x), ny = decimal(y);
    // Numeric identifiers compare by value, so beta.2 comes before beta.10, which byte order would
    // turn round. Equal values with different spelling, such as "01" and "1", are still ordered by
    // their bytes. A number ranks below text, and a digit string too large for 64 bits counts as
    // text.
    if (nx && ny) {
      if (*nx != *ny) return *nx < *ny ? -1 : 1;
      if (x != y) return bytes_order(x, y);
    } else if (nx) {
      return -1;
    } else if (ny) {
      return 1;
    } else if (x != y) {
      return bytes_order(x, y);
    }
  }
  // All shared identifiers are equal at this point, so the longer list is the newer one:
  // 1.5.0-beta comes before 1.5.0-beta.1.
  if (pa->pre.size() == pb->pre.size()) return 0;
  return pa->pre.size() < pb->pre.size() ? -1 : 1;
}

// Expects a name already in lower case, since the search is case-sensitive. Any arch other than
// the two ARM spellings is tested against the x86-64 ones.
bool asset_matches_arch(std::string_view lower, std::string_view arch) {
  auto has = [&](std::string_view t) { return lower.find(t) != std::string_view::npos; };
  if (arch == "aarch64" || arch == "arm64") return has("aarch64") || has("arm64");
  return has("amd64") || has("x86_64") || has("x64");
}

// The first match in list order wins. Matching uses a lower-case copy, but the name is returned in
// its own spelling, because select_update_asset looks the asset up again by exact name.
std::optional<std::string> find_asset_name(const std::vector<std::string>& names, AssetRule rule, bool with_arch,
                                           std::string_view arch) {
  for (const auto& n : names) {
    std::string lower = core::unicode_lower(n);
    bool suffix = false;
    switch (rule) {
      case AssetRule::portableExe: suffix = lower.ends_with("-portable.exe"); break;
      case AssetRule::setupExe: suffix = lower.ends_with("-setup.exe"); break;
      case AssetRule::msi: suffix = lower.ends_with(".msi"); break;
      case AssetRule::exe: suffix = lower.ends_with(".exe"); break;
      case AssetRule::deb: suffix = lower.ends_with(".deb"); break;
      case AssetRule::appimage: suffix = lower.ends_with(".appimage"); break;
    }
    if (suffix && (!with_arch || asset_matches_arch(lower, arch))) return n;
  }
  return std::nullopt;
}

UpdateAsset select_update_asset(const std::vector<RemoteAsset>& assets, bool portable, bool custom) {
  // Linux packages only: a Debian package for an installed program, the AppImage first when portable.
  struct Rule {
    AssetRule rule;
    bool arch;
  };
  // Order is preference, and an architecture match counts for more than the package type: with
  // "app.deb" and "app_amd64.AppImage", an installed program gets the AppImage from the second
  // rule.
  static constexpr Rule kInstalled[] = {{AssetRule::deb, true}, {AssetRule::appimage, true},
                                        {AssetRule::deb, false}, {AssetRule::appimage, false}};
  static constexpr Rule kPortable[] = {{AssetRule::appimage, true}, {AssetRule::deb, true},
                                       {AssetRule::appimage, false}, {AssetRule::deb, false}};
  std::vector<std::string> names;
  for (const auto& a : assets) names.push_back(a.name);
  std::optional<std::string> found;
  for (const auto& r : portable ? kPortable : kInstalled)
    if ((found = find_asset_name(names, r.rule, r.arch))) break;
  if (!found) return {};
  // The name was copied from this same list, so the search can't miss; of several assets with one
  // name, the first is taken.
  auto it = std::find_if(assets.begin(), assets.end(), [&](const RemoteAsset& a) { return a.name == *found; });
  std::string addr = core::is_unicode_blank(it->browser_download_url) ? it->url : it->browser_download_url;
  // The empty fallback turns a refused address into an empty string, which the next line reports
  // as an empty UpdateAsset. Other assets aren't tried after that.
  std::string url = allowed_release_url(addr, "", custom);
  if (url.empty()) return {};
  return UpdateAsset{url, it->name, it->size};
}

// Gives back the trimmed candidate if it is allowed, otherwise the fallback as it stands; the
// fallback itself isn't checked.
std::string allowed_release_url(const std::optional<std::string>& candidate, const std::string& fallback, bool custom) {
  if (!candidate) return fallback;
  std::string c(core::trim_unicode_space(*candidate));
  std::string site = update_site_origin();
  std::string repo = update_repository_page();
  // The added slash marks where the host or repository name ends, so an address that merely begins
  // with the same letters doesn't match. The bare site address is accepted, whereas the repository
  // needs a path below it.
  if (c == site || c.starts_with(site + "/") || c.starts_with(repo + "/")) return c;
  // Links of an enterprise manifest: any https address (plain http only comes from the policy's endpoint).
  if (custom && c.starts_with("https://")) return c;
  return fallback;
}

std::string update_site_origin() { return service_origins().service; }
std::string update_manifest_address() { return update_site_origin() + "/downloads/paravonix/latest.json"; }
std::string update_product_page() { return update_site_origin() + "/paravonix.html"; }
std::string update_repository_page() { return service_origins().repoWeb + "/" + service_origins().repoSlug; }

}  // namespace paravonix::app
