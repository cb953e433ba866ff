// Version order (checked against node-semver), the download choice, the allow-list, and the update check and
// package download against the fake service.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "fake_service.hpp"
#include "paravonix/app/headless.hpp"
#include "updater/updater.hpp"

namespace pa = paravonix::app;
namespace fs = std::filesystem;
using Json = paravonix::core::json::Value;

namespace {

// Returns what the command wrote to standard output, the final newline included. The exit status
// is dropped and a failed popen gives an empty text, so callers have to judge by the text.
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  char buf[4096];
  std::size_t n;
  while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  if (f) pclose(f);
  return out;
}

// Builds a manifest for version 1.6.0 without packages. Keys in extra replace whole top-level
// values and are not merged deeper, so a "platforms" given there stands alone.
std::string manifest(const Json& extra) {
  Json m = {{"version", "1.6.0"}, {"platforms", Json::object()}};
  // Called with {} the argument is no object, and there is nothing to merge.
  if (extra.is_object()) m.update(extra);
  return m.dump();
}

}  // namespace

TEST(Versions, OrderAgreesWithNodeSemver) {
  // The blanks and both letters are removed, whichever their case.
  EXPECT_EQ(pa::normalize_version("  vV1.2.0 "), "1.2.0");
  EXPECT_EQ(pa::normalize_version("v"), "");
  // Strictly ascending, so two positions in the list give the expected order. A new version must
  // be inserted at its proper place. Note beta.2 before beta.11 and 1.9.0 before 1.10.0: numbers
  // are compared as numbers.
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                         "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.9.0", "1.10.0"};
  std::string pairs;
  for (std::size_t i = 0; i < std::size(chain); ++i)
    for (std::size_t j = 0; j < std::size(chain); ++j) {
      int want = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(pa::compare_versions(chain[i], chain[j]), want) << chain[i] << " vs " << chain[j];
      // The same expectations are collected as "a b want;" for node-semver to confirm below.
      pairs += std::string(chain[i]) + " " + chain[j] + " " + std::to_string(want) + ";";
    }
  struct C {
    const char *a, *b;
    int want;
  } extra[] = {{"1.2", "1.2.0", 0},       {"1.5.0+build.7", "1.5.0", 0}, {"1.0.0-", "1.0.0", 0},
               {"1.0.0-beta..2", "1.0.0-beta.2", 0}, {"1.0.0-01", "1.0.0-1", -1}, {"1.2.3.4", "1.2.10", 1},
               {"1.2.3.4", "1.3", -1},   {"99999999999999999999.0.0", "2.0.0", 1}, {"v1.5.0", "1.5.0", 0}};
  for (auto& c : extra) EXPECT_EQ(pa::compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;

  const char* semver = "/usr/lib/node_modules/npm/node_modules/semver";
  // The checks above have already run by now; the skip drops just the cross-check.
  if (!fs::exists(semver)) GTEST_SKIP() << "node-semver not present";
  // The script is passed to the shell inside double quotes, so it may use single quotes only.
  // Splitting at ";" leaves an empty last piece, which the loop passes over, and +w turns the
  // expected order back into a number.
  std::string js = "const s=require('" + std::string(semver) + "');let bad=0;for(const p of '" + pairs +
                   "'.split(';')){if(!p)continue;const [a,b,w]=p.split(' ');if(s.compare(a,b)!==+w){bad++;console.log(a,b)}}console.log('bad',bad)";
  // Mismatched pairs are printed before the count and error output is merged in, so a mismatch or
  // a failure of node itself shows up in the text.
  EXPECT_EQ(capture("node -e \"" + js + "\" 2>&1"), "bad 0\n");
}

TEST(Versions, LinuxPackageChoiceAndAllowList) {
  // Makes this address count as the project's own site, so that the rows below can tell allowed
  // links from foreign ones.
  pa::set_test_service_origin("https://127.0.0.1:1", "");
  std::string site = "https://127.0.0.1:1";
  // Without a url the asset lies on the allowed site.
  auto asset = [&](std::string name, std::string url = "") {
    return pa::RemoteAsset{name, url.empty() ? site + "/dl/" + name : url, "", 1};
  };
  struct C {
    std::vector<pa::RemoteAsset> assets;
    bool portable, custom;
    std::string want;
  } cases[] = {
      {{asset("app-1.6.0-x64-setup.exe"), asset("app_1.6.0_amd64.deb"), asset("app-1.6.0-x86_64.AppImage")}, false, false, "app_1.6.0_amd64.deb"},
      {{asset("app_1.6.0_amd64.deb"), asset("app-1.6.0-x86_64.AppImage")}, true, false, "app-1.6.0-x86_64.AppImage"},
      {{asset("app_1.6.0_arm64.deb"), asset("app_1.6.0.deb")}, false, false, "app_1.6.0_arm64.deb"},
      {{asset("APP_1.6.0_AMD64.DEB")}, false, false, "APP_1.6.0_AMD64.DEB"},
      {{asset("app-1.6.0-x64-setup.exe")}, false, false, ""},
      {{asset("a_amd64.deb", "https://elsewhere.test/a.deb"), asset("b_amd64.deb")}, false, false, ""},
      {{asset("a_amd64.deb", "https://elsewhere.test/a.deb")}, false, true, "a_amd64.deb"},
      {{asset("a_amd64.deb", "http://elsewhere.test/a.deb")}, false, true, ""},
  };
  // An installed copy takes the amd64 .deb and a portable one the AppImage, whatever the order or
  // the case of the names. Without an amd64 name, the first of the two .deb entries is taken. The
  // link is judged after the choice: a foreign link on the preferred package yields nothing, and
  // the good second package is not tried. A custom endpoint permits foreign hosts, but still not
  // plain http.
  for (auto& c : cases) EXPECT_EQ(pa::select_update_asset(c.assets, c.portable, c.custom).name, c.want) << c.want;
  // The first link is blank, so the second one takes its place in the result.
  pa::RemoteAsset blank{"x_amd64.deb", "  ", site + "/dl/x", 5};
  EXPECT_EQ(pa::select_update_asset({blank}, false, false).url, site + "/dl/x");

  EXPECT_EQ(pa::allowed_release_url(std::nullopt, "F", false), "F");
  EXPECT_EQ(pa::allowed_release_url("", "F", false), "F");
  EXPECT_EQ(pa::allowed_release_url(" " + site + " ", "F", false), site);
  // The match respects case, so an upper-case scheme falls back.
  EXPECT_EQ(pa::allowed_release_url("HTTPS://127.0.0.1:1/x", "F", false), "F");
  // This gives port 10 instead of 1. The text begins with the allowed site, so a bare prefix test
  // would accept it; the site has to end there or be followed by a path.
  EXPECT_EQ(pa::allowed_release_url(site + "0/x", "F", false), "F");
  EXPECT_EQ(pa::allowed_release_url(pa::update_repository_page() + "/releases/v1", "F", false),
            pa::update_repository_page() + "/releases/v1");
}

class UpdateCheck : public ::testing::Test {
 protected:
  FakeService fake;
  // The page link points to a foreign host on purpose, so that the link check in the test has
  // something to turn down.
  std::string feed_release(const std::string& tag, bool draft = false) {
    return Json{{"tag_name", tag}, {"draft", draft}, {"html_url", "https://elsewhere.test/r"}}.dump();
  }
};

TEST_F(UpdateCheck, ManifestAndFeedCases) {
  // A manifest that can't be parsed or is older than the feed gives way to the feed, while at
  // equal versions (1.4.5 on both) the manifest stays the source. A repeated key or an incomplete
  // asset is an error. On the beta channel the higher version wins: 1.6.0-beta.2 beats 1.5.1 but
  // loses to 1.6.0. Drafts are passed over, so the list with v3.0.0 as a draft yields 2.1.0.
  struct C {
    Json knobs;
    std::string channel;
    std::string want_version;  // empty: an error is expected
    // Holds the source when a version is expected, and the error text otherwise.
    std::string want_source_or_error;
    bool want_update;
  } cases[] = {
      {{{"manifest", manifest({{"releaseUrl", "https://elsewhere.test/x"}})}}, "stable", "1.6.0", "kivo", true},
      {{{"manifest", "\xEF\xBB\xBF\xEF\xBB\xBF" + manifest({})}}, "stable", "1.6.0", "kivo", true},
      {{{"manifest", manifest({}) + " x"}, {"feed_latest", feed_release("v1.4.5")}}, "stable", "1.4.5", "github", false},
      {{{"manifest", R"({"version":"1.6.0","version":"1.7.0"})"}}, "stable", "", "Invalid release payload", false},
      {{{"manifest", manifest({{"assets", Json::array({Json{{"url", "x"}}})}})}}, "stable", "", "Invalid release payload", false},
      {{{"manifest", manifest({{"version", "1.4.0"}})}, {"feed_latest", feed_release("v1.4.5")}}, "stable", "1.4.5", "github", false},
      {{{"manifest", manifest({{"version", "1.4.5"}})}, {"feed_latest", feed_release("1.4.5")}}, "stable", "1.4.5", "kivo", false},
      {{{"manifest_status", 503}, {"feed_latest", feed_release("v9.0.0", true)}}, "stable", "", "更新服务器返回错误（503） / The update server answered with an error (503)", false},
      {{{"manifest_status", 429}}, "stable", "", "检查太频繁，请稍后再试 / Checked too often; please try again later", false},
      {{{"manifest", manifest({{"version", "1.5.1"}, {"betaVersion", "1.6.0-beta.2"}})}}, "beta", "1.6.0-beta.2", "kivo", true},
      {{{"manifest", manifest({{"betaVersion", "1.6.0-beta.2"}})}}, "beta", "1.6.0", "kivo", true},
      {{{"manifest", manifest({{"betaVersion", "1.6.0-beta.2"}})}}, "Beta", "1.6.0", "kivo", true},
      {{{"manifest", manifest({{"version", ""}, {"tag_name", "2.0.0"}})}, {"feed_list", "[" + feed_release("v3.0.0", true) + "," + feed_release("v2.1.0") + "]"}},
       "beta", "2.1.0", "github", true},
  };
  for (auto& c : cases) {
    fake.knobs(c.knobs);
    auto r = pa::check_for_update(c.channel, std::nullopt, false);
    if (c.want_version.empty()) {
      ASSERT_FALSE(r) << c.knobs.dump();
      EXPECT_EQ(r.error(), c.want_source_or_error);
      continue;
    }
    ASSERT_TRUE(r) << c.knobs.dump() << " " << r.error();
    EXPECT_EQ(r->latestVersion, c.want_version) << c.knobs.dump();
    EXPECT_EQ(r->source, c.want_source_or_error) << c.knobs.dump();
    EXPECT_EQ(r->hasUpdate, c.want_update) << c.knobs.dump();
    // The channel name is matched exactly, so "Beta" is handled, and reported, as stable.
    EXPECT_EQ(r->channel, c.channel == "beta" ? "beta" : "stable");
    // Links outside the maker's site and the repository fall back.
    EXPECT_TRUE(r->releaseUrl == pa::update_product_page() || r->releaseUrl == pa::update_repository_page() + "/releases")
        << r->releaseUrl;
  }
  // The changing query and the header both keep caches from answering with an old manifest.
  auto get = fake.last("/downloads/paravonix/latest.json");
  EXPECT_NE(get["path"].get<std::string>().find("?t="), std::string::npos);
  EXPECT_EQ(get["headers"]["cache-control"], "no-cache");
  EXPECT_EQ(fake.last("/repos/")["headers"]["accept"], "application/vnd.github+json");
}

TEST_F(UpdateCheck, CustomEndpointAndPolicy) {
  // The feed has a far newer release, so the check would report an update if it were asked; with a
  // custom endpoint it must not be.
  fake.knobs({{"manifest", manifest({{"version", "1.4.0"}})}, {"feed_latest", feed_release("v9.0.0")}});
  std::string ep = fake.origin() + "/enterprise/latest.json?org=1";
  auto r = pa::check_for_update("stable", ep, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->hasUpdate);
  EXPECT_EQ(fake.count("/repos/"), 0u);
  // The endpoint already has a query, so the time is joined with "&" instead of a second "?".
  EXPECT_NE(fake.last("/enterprise/")["path"].get<std::string>().find("?org=1&t="), std::string::npos);
  // An answer without a version counts as no manifest at all, and here too the feed doesn't step
  // in.
  fake.knobs({{"manifest", "{}"}});
  EXPECT_EQ(pa::check_for_update("stable", ep, false).error(), "Enterprise update manifest unreachable");
  EXPECT_EQ(pa::check_for_update("stable", "https://127.0.0.1:1/x.json", false).error(), "连不上更新服务器，请检查网络后再试 / Cannot reach the update server; check the network and try again");

  // The command: the policy's endpoint wins, a policy that disables checks sends nothing, and a plain-http
  // endpoint from the page is ignored.
  pa::AppState st;
  auto table = pa::make_command_table(&st);
  fake.knobs({{"manifest", manifest({{"version", "1.7.0"}})}});
  // The page asks for an address where nothing answers, so a reply of 1.7.0 proves that the
  // policy's endpoint was used.
  st.policy.updateEndpointUrl = ep;
  auto reply = table->call_json("check_for_update_cmd", R"({"customEndpoint":"https://127.0.0.1:1/none.json"})");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(Json::parse(reply.text)["latestVersion"], "1.7.0");
  st.policy.updateEndpointUrl.reset();
  reply = table->call_json("check_for_update_cmd", R"({"customEndpoint":"http://127.0.0.1:1/plain.json"})");
  ASSERT_TRUE(reply.ok) << reply.text;
  // The count is 1 because the earlier checks went to the custom endpoint; this request is the
  // first to the default manifest.
  EXPECT_EQ(fake.count("/downloads/paravonix/latest.json"), 1u);
  st.policy.disableUpdateChecks = true;
  // The log holds each request the fake service got, so an unchanged size shows that the refusal
  // came before any traffic.
  std::size_t before = fake.log().size();
  reply = table->call_json("check_for_update_cmd", "{}");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "企业策略已禁用更新检查 / Update checks are disabled by enterprise policy");
  EXPECT_EQ(fake.log().size(), before);
}

// Packages are signed with minisign itself, the tool a maker signs releases with.
class SignedUpdate : public UpdateCheck {
 protected:
  // The process id keeps test processes that run at the same time out of each other's folders.
  fs::path dir = fs::temp_directory_path() / ("pv-sign-" + std::to_string(::getpid()));
  // Not created in SetUp: the download has to make it, and listing() accepts that it is absent.
  fs::path dl = dir / "Downloads";
  void SetUp() override {
    fs::remove_all(dir);
    fs::create_directories(dir);
    // -W makes a key without a password, since nobody is there to type one. The second pair signs
    // packages that must be rejected.
    ASSERT_EQ(std::system(("minisign -G -W -p " + (dir / "k.pub").string() + " -s " + (dir / "k.key").string() +
                           " >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(std::system(("minisign -G -W -p " + (dir / "other.pub").string() + " -s " + (dir / "other.key").string() +
                           " >/dev/null 2>&1").c_str()), 0);
    // The whole public key file is encoded, comment line included, on one line through -w0.
    pa::set_test_update_public_key(capture("base64 -w0 " + (dir / "k.pub").string()));
  }
  void TearDown() override {
    // The key is set through a free function and not in the fixture, so it would otherwise outlast
    // the deleted folder and reach later tests.
    pa::set_test_update_public_key("");
    fs::remove_all(dir);
  }
  // The Base64 of the .minisig file minisign writes for `bytes` with the key `key` ("k" or "other").
  std::string sign(const std::string& bytes, const std::string& key, bool legacy = false) {
    fs::path f = dir / "pkg";
    pvtest::spit(f, bytes);
    // With the old signature gone, a failed signing can't pass off the previous one as the new.
    fs::remove(dir / "pkg.minisig");
    EXPECT_EQ(std::system(("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (dir / (key + ".key")).string() +
                           " -m " + f.string() + " >/dev/null 2>&1").c_str()), 0);
    return capture("base64 -w0 " + (dir / "pkg.minisig").string());
  }
  std::vector<std::string> listing() {
    std::vector<std::string> out;
    if (fs::exists(dl))
      for (auto& e : fs::directory_iterator(dl)) out.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted to make the comparisons
    // stable.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(SignedUpdate, OnlyAPackageSignedByTheBuiltInKeyIsKept) {
  const std::string bytes = "#!/bin/sh\necho package\n";
  const std::string site = fake.origin();
  const std::string good = sign(bytes, "k");
  const std::string url = site + "/dl/app_1.6.0_amd64.deb";
  // Makes a "platforms" object with one entry. The key is a parameter so that rows can use the
  // more specific deb name or a foreign platform.
  auto platform = [&](const std::string& u, const std::string& sig, const std::string& key = "linux-x86_64") {
    return Json{{key, {{"url", u}, {"signature", sig}}}};
  };
  // The bytes served are kept apart from the bytes signed, which lets one row pair a valid
  // signature with altered content. The reason is looked for as a part of the message, not
  // compared in full.
  struct C {
    const char* what;
    Json platforms;
    std::string served;  // the bytes the server sends
    bool kept;
    std::string reason;
  } cases[] = {
      {"prehashed signature by the built-in key", platform(url, good), bytes, true, ""},
      {"legacy signature by the built-in key", platform(url, sign(bytes, "k", true)), bytes, true, ""},
      {"the deb entry is taken first", platform(url, good, "linux-x86_64-deb"), bytes, true, ""},
      {"no entry for this platform", platform(url, good, "windows-x86_64"), bytes, false, "No signed updater artifact"},
      {"signature of another key", platform(url, sign(bytes, "other")), bytes, false, "No signed updater artifact"},
      {"signature of other bytes", platform(url, good), bytes + "x", false, "No signed updater artifact"},
      {"a signature that is no signature", platform(url, "AAAA"), bytes, false, "No signed updater artifact"},
      {"an empty signature", platform(url, ""), bytes, false, "No signed updater artifact"},
      {"outside the allow-list", platform("https://elsewhere.test/a.deb", good), bytes, false, "allowed https"},
  };
  for (auto& c : cases) {
    // Each row starts without the folder, so the listing shows what that one download left behind.
    fs::remove_all(dl);
    fake.knobs({{"manifest", manifest({{"platforms", c.platforms}})}, {"asset_bytes", c.served}});
    auto out = pa::download_update("stable", std::nullopt, false, dl);
    EXPECT_EQ(out.installed, c.kept) << c.what << ": " << out.fallbackReason;
    EXPECT_NE(out.fallbackReason.find(c.reason), std::string::npos) << c.what << ": " << out.fallbackReason;
    if (c.kept) {
      // The name comes from the last part of the link, and exactly one file may remain: no
      // signature and no partial download beside it.
      EXPECT_EQ(listing(), std::vector<std::string>{"app_1.6.0_amd64.deb"}) << c.what;
      EXPECT_EQ(out.path, (dl / "app_1.6.0_amd64.deb").string());
      EXPECT_EQ(pvtest::slurp(dl / "app_1.6.0_amd64.deb"), c.served);
    } else {
      EXPECT_TRUE(listing().empty()) << c.what;  // nothing kept, no temporary either
    }
  }
  // A result from the release feed offers a link only: nothing is downloaded.
  fs::remove_all(dl);
  // The manifest is older than the feed, so the result comes from the feed. The properly signed
  // package in the manifest must not be fetched in its place.
  fake.knobs({{"manifest", manifest({{"version", "1.4.0"}, {"platforms", platform(url, good)}})},
              {"feed_latest", Json{{"tag_name", "v1.7.0"}}.dump()}, {"asset_bytes", bytes}});
  // The rows above have already fetched packages, so the count is compared with its value here and
  // not with zero.
  const std::size_t fetched = fake.count("/dl/");
  auto feed = pa::download_update("stable", std::nullopt, false, dl);
  EXPECT_FALSE(feed.installed);
  EXPECT_EQ(feed.fallbackReason, pa::kNoSignedArtifact);
  EXPECT_EQ(fake.count("/dl/"), fetched);
}

TEST_F(SignedUpdate, AnExistingFileIsNeverReplaced) {
  const std::string bytes = "package";
  const std::string url = fake.origin() + "/dl/notes_amd64.deb";
  fake.knobs({{"manifest", manifest({{"platforms", {{"linux-x86_64", {{"url", url}, {"signature", sign(bytes, "k")}}}}}})},
              {"asset_bytes", bytes}});
  fs::create_directories(dl);
  // Stands in the way under the very name the package would get.
  pvtest::spit(dl / "notes_amd64.deb", "the user's own file");
  auto first = pa::download_update("stable", std::nullopt, false, dl);
  auto second = pa::download_update("stable", std::nullopt, false, dl);
  ASSERT_TRUE(first.installed && second.installed) << first.fallbackReason << second.fallbackReason;
  EXPECT_EQ(pvtest::slurp(dl / "notes_amd64.deb"), "the user's own file");
  // The number goes before the extension, so the file still ends in .deb. The second download
  // finds both the plain name and (1) taken and moves on to (2).
  EXPECT_EQ(first.path, (dl / "notes_amd64 (1).deb").string());
  EXPECT_EQ(second.path, (dl / "notes_amd64 (2).deb").string());
  EXPECT_EQ(pvtest::slurp(first.path), bytes);
  EXPECT_EQ(listing(), (std::vector<std::string>{"notes_amd64 (1).deb", "notes_amd64 (2).deb", "notes_amd64.deb"}));
}

TEST_F(SignedUpdate, ALengthOverTheLimitIsRefusedBeforeTheBodyAndProgressIsHeard) {
  const std::string url = fake.origin() + "/dl/app_amd64.deb";
  // 300 KiB, or 307200 bytes, large enough to arrive in several pieces and make the progress worth
  // watching.
  std::string big(300 * 1024, 'p');
  // The given keys override the common ones, so a single run can change just the announced length.
  // An object is required here, as there is no check like the one in manifest().
  auto knobs = [&](Json extra) {
    Json k = {{"manifest", manifest({{"platforms", {{"linux-x86_64", {{"url", url}, {"signature", sign(big, "k")}}}}}})},
              {"asset_bytes", big}};
    k.update(extra);
    fake.knobs(k);
  };
  // Announces 600 MiB, over the limit of 512 MiB, while the body and its signature stay valid; the
  // refusal can rest on the announced length alone.
  knobs({{"asset_announced", 600ull * 1024 * 1024}});
  std::uint64_t most = 0;
  // Keeps the highest byte count reported, so it stays at zero if no progress beyond the start is
  // heard.
  auto out = pa::download_update("stable", std::nullopt, false, dl, [&](std::uint64_t d, auto) { most = std::max(most, d); });
  EXPECT_FALSE(out.installed);
  EXPECT_NE(out.fallbackReason.find("512 MiB"), std::string::npos) << out.fallbackReason;
  EXPECT_EQ(most, 0u);  // not a byte of the body was taken
  EXPECT_TRUE(listing().empty());

  // The progress hears the bytes as they arrive, ending at the package's size, with its announced length.
  knobs(Json::object());
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> seen;
  out = pa::download_update("stable", std::nullopt, false, dl, [&](std::uint64_t d, std::optional<std::uint64_t> t) { seen.emplace_back(d, t); });
  EXPECT_TRUE(out.installed) << out.fallbackReason;
  // At least a start, one step in between and the end.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front().first, 0u);
  // Both the bytes received and the announced total must be 307200 in the last report.
  EXPECT_EQ(seen.back(), std::make_pair(std::uint64_t(big.size()), std::optional<std::uint64_t>(big.size())));
  // The same count may be reported twice, but it must not go back.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].first, seen[i - 1].first);
}
