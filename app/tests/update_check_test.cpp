// Version order (checked against node-semver), the download choice, the allow-list, and the update check and
// package download against the fake service.
#include <gtest/gtest.h>

#include <cstdio>

#include "fake_service.hpp"
#include "paravonix/app/headless.hpp"
#include "updater/updater.hpp"

namespace pa = paravonix::app;
namespace fs = std::filesystem;
using Json = paravonix::core::json::Value;

namespace {

std::string capture(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  char buf[4096];
  std::size_t n;
  while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  if (f) pclose(f);
  return out;
}

std::string manifest(const Json& extra) {
  Json m = {{"version", "1.6.0"}, {"platforms", Json::object()}};
  if (extra.is_object()) m.update(extra);
  return m.dump();
}

}  // namespace

TEST(Versions, OrderAgreesWithNodeSemver) {
  EXPECT_EQ(pa::normalize_version("  vV1.2.0 "), "1.2.0");
  EXPECT_EQ(pa::normalize_version("v"), "");
  const char* chain[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                         "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.9.0", "1.10.0"};
  std::string pairs;
  for (std::size_t i = 0; i < std::size(chain); ++i)
    for (std::size_t j = 0; j < std::size(chain); ++j) {
      int want = i < j ? -1 : (i > j ? 1 : 0);
      EXPECT_EQ(pa::compare_versions(chain[i], chain[j]), want) << chain[i] << " vs " << chain[j];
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
  if (!fs::exists(semver)) GTEST_SKIP() << "node-semver not present";
  std::string js = "const s=require('" + std::string(semver) + "');let bad=0;for(const p of '" + pairs +
                   "'.split(';')){if(!p)continue;const [a,b,w]=p.split(' ');if(s.compare(a,b)!==+w){bad++;console.log(a,b)}}console.log('bad',bad)";
  EXPECT_EQ(capture("node -e \"" + js + "\" 2>&1"), "bad 0\n");
}

TEST(Versions, LinuxPackageChoiceAndAllowList) {
  pa::set_test_service_origin("https://127.0.0.1:1", "");
  std::string site = "https://127.0.0.1:1";
  auto asset = [&](std::string name, std::string url = "") {
    return pa::RemoteAsset{name, url.empty() ? site + "/dl/" + name : url, "", 1, std::nullopt};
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
  for (auto& c : cases) EXPECT_EQ(pa::select_update_asset(c.assets, c.portable, c.custom).name, c.want) << c.want;
  pa::RemoteAsset blank{"x_amd64.deb", "  ", site + "/dl/x", 5, std::nullopt};
  EXPECT_EQ(pa::select_update_asset({blank}, false, false).url, site + "/dl/x");

  EXPECT_EQ(pa::allowed_release_url(std::nullopt, "F", false), "F");
  EXPECT_EQ(pa::allowed_release_url("", "F", false), "F");
  EXPECT_EQ(pa::allowed_release_url(" " + site + " ", "F", false), site);
  EXPECT_EQ(pa::allowed_release_url("HTTPS://127.0.0.1:1/x", "F", false), "F");
  EXPECT_EQ(pa::allowed_release_url(site + "0/x", "F", false), "F");
  EXPECT_EQ(pa::allowed_release_url(pa::update_repository_page() + "/releases/v1", "F", false),
            pa::update_repository_page() + "/releases/v1");
}

class UpdateCheck : public ::testing::Test {
 protected:
  FakeService fake;
  std::string feed_release(const std::string& tag, bool draft = false) {
    return Json{{"tag_name", tag}, {"draft", draft}, {"html_url", "https://elsewhere.test/r"}}.dump();
  }
};

TEST_F(UpdateCheck, ManifestAndFeedCases) {
  struct C {
    Json knobs;
    std::string channel;
    std::string want_version;  // empty: an error is expected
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
    EXPECT_EQ(r->channel, c.channel == "beta" ? "beta" : "stable");
    // Links outside the maker's site and the repository fall back.
    EXPECT_TRUE(r->releaseUrl == pa::update_product_page() || r->releaseUrl == pa::update_repository_page() + "/releases")
        << r->releaseUrl;
  }
  auto get = fake.last("/downloads/paravonix/latest.json");
  EXPECT_NE(get["path"].get<std::string>().find("?t="), std::string::npos);
  EXPECT_EQ(get["headers"]["cache-control"], "no-cache");
  EXPECT_EQ(fake.last("/repos/")["headers"]["accept"], "application/vnd.github+json");
}

TEST_F(UpdateCheck, CustomEndpointAndPolicy) {
  fake.knobs({{"manifest", manifest({{"version", "1.4.0"}})}, {"feed_latest", feed_release("v9.0.0")}});
  std::string ep = fake.origin() + "/enterprise/latest.json?org=1";
  auto r = pa::check_for_update("stable", ep, false);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->hasUpdate);
  EXPECT_EQ(fake.count("/repos/"), 0u);
  EXPECT_NE(fake.last("/enterprise/")["path"].get<std::string>().find("?org=1&t="), std::string::npos);
  fake.knobs({{"manifest", "{}"}});
  EXPECT_EQ(pa::check_for_update("stable", ep, false).error(), "Enterprise update manifest unreachable");
  EXPECT_EQ(pa::check_for_update("stable", "https://127.0.0.1:1/x.json", false).error(), "连不上更新服务器，请检查网络后再试 / Cannot reach the update server; check the network and try again");

  // The command: the policy's endpoint wins, a policy that disables checks sends nothing, and a plain-http
  // endpoint from the page is ignored.
  pa::AppState st;
  auto table = pa::make_command_table(&st);
  fake.knobs({{"manifest", manifest({{"version", "1.7.0"}})}});
  st.policy.updateEndpointUrl = ep;
  auto reply = table->call_json("check_for_update_cmd", R"({"customEndpoint":"https://127.0.0.1:1/none.json"})");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(Json::parse(reply.text)["latestVersion"], "1.7.0");
  st.policy.updateEndpointUrl.reset();
  reply = table->call_json("check_for_update_cmd", R"({"customEndpoint":"http://127.0.0.1:1/plain.json"})");
  ASSERT_TRUE(reply.ok) << reply.text;
  EXPECT_EQ(fake.count("/downloads/paravonix/latest.json"), 1u);
  st.policy.disableUpdateChecks = true;
  std::size_t before = fake.log().size();
  reply = table->call_json("check_for_update_cmd", "{}");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text, "企业策略已禁用更新检查 / Update checks are disabled by enterprise policy");
  EXPECT_EQ(fake.log().size(), before);
}

TEST_F(UpdateCheck, DownloadKeepsOnlyAVerifiedPackage) {
  fs::path dl = fs::temp_directory_path() / ("pv-dl-" + std::to_string(::getpid()));
  fs::remove_all(dl);
  std::string bytes = "package-bytes";
  std::string good_sha = capture("printf %s " + bytes + " | sha256sum").substr(0, 64);
  auto asset = [&](const std::string& name, const std::string& url, Json extra = Json::object()) {
    Json a = {{"name", name}, {"browser_download_url", url}, {"size", bytes.size()}};
    a.update(extra);
    return a;
  };
  std::string site = fake.origin();
  struct C {
    Json asset;
    bool custom;
    bool installed;
    std::string reason_part;
  } cases[] = {
      {asset("app_1.6.0_amd64.deb", site + "/dl/a", {{"sha256", good_sha}}), false, true, ""},
      {asset("app_1.6.0_amd64.deb", site + "/dl/a", {{"sha256", std::string(64, '0')}}), false, false, "SHA-256"},
      {asset("app_1.6.0_amd64.deb", "https://elsewhere.test/a.deb"), false, false, "allowed https"},
      {asset("app_1.6.0_amd64.deb", "http://127.0.0.1:1/a.deb"), true, false, "allowed https"},
      {asset("app_1.6.0_amd64.deb", site + "/dl/a", {{"size", 600ull * 1024 * 1024}}), false, false, "512 MiB"},
  };
  for (auto& c : cases) {
    fs::remove_all(dl);
    fake.knobs({{"manifest", manifest({{"assets", Json::array({c.asset})}})}, {"asset_bytes", bytes}});
    std::optional<std::string> ep;
    if (c.custom) ep = site + "/enterprise/latest.json";
    auto out = pa::download_update("stable", ep, false, dl);
    EXPECT_EQ(out.installed, c.installed) << c.asset.dump() << " " << out.fallbackReason;
    EXPECT_NE(out.fallbackReason.find(c.reason_part), std::string::npos) << out.fallbackReason;
    std::size_t files = 0;
    if (fs::exists(dl))
      for ([[maybe_unused]] auto& e : fs::directory_iterator(dl)) ++files;
    EXPECT_EQ(files, c.installed ? 1u : 0u);
    if (c.installed) {
      EXPECT_EQ(pvtest::slurp(dl / "app_1.6.0_amd64.deb"), bytes);
    }
  }
  // The progress hears the bytes as they arrive, ending at the package's size, with its announced length.
  fs::remove_all(dl);
  std::string big(300 * 1024, 'p');
  std::string big_sha = capture("head -c " + std::to_string(big.size()) + " /dev/zero | tr '\\0' p | sha256sum").substr(0, 64);
  fake.knobs({{"manifest", manifest({{"assets", Json::array({asset("app_1.6.0_amd64.deb", site + "/dl/a", {{"sha256", big_sha}, {"size", big.size()}})})}})},
              {"asset_bytes", big}});
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> seen;
  auto out = pa::download_update("stable", std::nullopt, false, dl, [&](std::uint64_t d, std::optional<std::uint64_t> t) { seen.emplace_back(d, t); });
  EXPECT_TRUE(out.installed) << out.fallbackReason;
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front().first, 0u);
  EXPECT_EQ(seen.back(), std::make_pair(std::uint64_t(big.size()), std::optional<std::uint64_t>(big.size())));
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i].first, seen[i - 1].first);
  fs::remove_all(dl);
}
