/*
 * Checks how policy JSON turns into an EffectivePolicy and how that policy then bends the user's
 * preferences. Most cases write their text to a file in a fresh temporary folder and load it
 * through the machine path. The order test sets machine path, executable folder and variable value
 * together, and each of its steps builds on files left by the steps before. The last tests apply a
 * loaded policy to AppPreferences and pin the JSON of a default DTO.
 */
#include "paravonix/core/policy.hpp"

#include <gtest/gtest.h>

#include "store_test_util.hpp"

namespace fs = std::filesystem;
using namespace paravonix::core;
using pvtest::spit;

namespace {

// The folder is gone once this returns, so sourcePath in the result names a deleted file; callers
// can check that it is set, not open it.
EffectivePolicy from_text(const std::string& text) {
  pvtest::TempDir d;
  spit(d.path() / "p.json", text);
  PolicySources src;
  src.machine_path = d.path() / "p.json";
  return load_enterprise_policy(src);
}

}  // namespace

TEST(Policy, NormalisesTheFile) {
  auto p = from_text(R"({"maxTextFileMb": 8, "organizationName": "  Acme  ", "auditLogPath": "   ",
                         "updateEndpointUrl": "  https://u.example/x ", "unknown": {"a": [1]}})");
  EXPECT_TRUE(p.active);
  // 8 lies below the floor of 16 and is raised, not rejected; 1000 further down is cut to 512 in
  // the same way.
  EXPECT_EQ(p.maxTextFileMb, std::optional<std::uint32_t>(16));
  EXPECT_EQ(p.organizationName, std::optional<std::string>("Acme"));
  EXPECT_FALSE(p.auditLogPath);
  EXPECT_EQ(p.updateEndpointUrl, std::optional<std::string>("https://u.example/x"));
  // organizationName was given but is not a lock. The comparison covers order as well as content.
  EXPECT_EQ(p.lockedFields, (std::vector<std::string>{"maxTextFileMb", "updateEndpointUrl"}));

  EXPECT_EQ(from_text(R"({"maxTextFileMb": 1000})").maxTextFileMb, std::optional<std::uint32_t>(512));
  // A lock follows from the key being given, not from its value: disablePermanentDelete is false
  // and still locks permanentDelete, while a null enableAuditLog locks nothing. Lock names are
  // those of the preferences, so disableUpdateChecks shows up as checkUpdates. The upper-case
  // scheme makes the URL count as not given.
  auto locks = from_text(R"({"enableAuditLog": null, "disablePermanentDelete": false, "disableUpdateChecks": true,
                             "updateEndpointUrl": "HTTPS://x"})");
  EXPECT_EQ(locks.lockedFields, (std::vector<std::string>{"checkUpdates", "permanentDelete"}));
  EXPECT_TRUE(locks.disableUpdateChecks);
  EXPECT_FALSE(locks.updateEndpointUrl);
  for (const char* url : {"ftp://x", "   ", "http:/x"}) {
    auto q = from_text(std::string(R"({"updateEndpointUrl": ")") + url + "\"}");
    EXPECT_FALSE(q.updateEndpointUrl) << url;
    // A rejected URL must not leave its lock behind, or the user would be held to a setting that
    // has no value.
    EXPECT_TRUE(q.lockedFields.empty()) << url;
  }
  auto empty = from_text("{}");
  // An empty object is still a policy: active, with a source, but without locks.
  EXPECT_TRUE(empty.active);
  EXPECT_TRUE(empty.sourcePath.has_value());
  EXPECT_TRUE(empty.lockedFields.empty());
}

TEST(Policy, UnreadableFilesCountAsAbsent) {
  // One bad value discards the whole file. 1e2 fails although it equals 100, because only plain
  // integers are accepted, and 4294967296 is one more than 32 bits can hold.
  for (const char* text : {"\xEF\xBB\xBF{}", "{},", R"({"organizationName":"a","organizationName":"b"})", R"({"maxTextFileMb": -1})",
                           R"({"maxTextFileMb": 1.5})", R"({"maxTextFileMb": 1e2})", R"({"maxTextFileMb": 4294967296})",
                           R"({"enableAuditLog": "true"})", "[]", "\xFF{}", ""}) {
    EXPECT_FALSE(from_text(text).active) << text;
  }
  // The largest 32-bit value parses, so the size limits are a later clamp and not a parse error.
  EXPECT_TRUE(from_text(R"({"maxTextFileMb": 4294967295})").active);
}

TEST(Policy, CandidateOrderAndTheAdministratorsFilesWin) {
  pvtest::TempDir d;
  const fs::path machine = d.path() / "etc" / "policy.json";
  const fs::path user = d.path() / "user.json";
  const fs::path exe = d.path() / "bin";
  spit(user, R"({"organizationName": "user"})");
  fs::create_directories(exe);
  PolicySources src;
  src.machine_path = machine;
  src.executable_dir = exe;
  // The padding checks that the value is trimmed before it is used as a path.
  src.env_value = "  " + user.string() + " ";
  // The variable serves only where the administrator placed nothing.
  EXPECT_EQ(load_enterprise_policy(src).organizationName, std::optional<std::string>("user"));
  // A missing file, a folder and a blank value each end in the plain default policy.
  for (const std::string& bad : {(d.path() / "missing.json").string(), d.path().string(), std::string("   ")}) {
    src.env_value = bad;
    EXPECT_EQ(load_enterprise_policy(src), EffectivePolicy{}) << bad;
  }
  // A file beside the executable shuts the variable out: a user's policy cannot lift its lock.
  spit(exe / "paravonix-policy.json", R"({"organizationName": "beside", "disablePermanentDelete": true})");
  spit(user, R"({"organizationName": "user", "disablePermanentDelete": false})");
  src.env_value = user.string();
  auto beside = load_enterprise_policy(src);
  EXPECT_EQ(beside.organizationName, std::optional<std::string>("beside"));
  EXPECT_TRUE(beside.disablePermanentDelete);
  // So does a broken one: the user's file is not read in its place.
  spit(exe / "paravonix-policy.json", "{,}");
  EXPECT_EQ(load_enterprise_policy(src), EffectivePolicy{});
  spit(exe / "paravonix-policy.json", R"({"organizationName": "beside"})");
  // With a machine policy present, the variable cannot replace it (not even when the machine file is broken).
  src.env_value = user.string();
  spit(machine, R"({"organizationName": "machine", "enableAuditLog": true})");
  auto p = load_enterprise_policy(src);
  EXPECT_EQ(p.organizationName, std::optional<std::string>("machine"));
  EXPECT_EQ(p.sourcePath, std::optional<std::string>(machine.string()));
  spit(machine, "{,}");
  // A broken machine file falls through to the file beside the executable, yet the variable stays
  // shut out.
  EXPECT_EQ(load_enterprise_policy(src).organizationName, std::optional<std::string>("beside"));
  fs::remove(exe / "paravonix-policy.json");
  // Only the broken machine file and the variable remain. The result is the default policy, so a
  // machine file that merely exists is enough to block the user's.
  EXPECT_EQ(load_enterprise_policy(src), EffectivePolicy{});
}

TEST(Policy, OverridesAndClamp) {
  struct Case {
    const char* policy;
    std::uint32_t pref_mb;
    std::uint32_t want_mb;
  };
  // The policy is a ceiling, not a replacement, and both sides are clamped to 16..512. Policy 8
  // becomes 16 and cuts 64 to 16; policy 1000 becomes 512 and leaves 64 alone; policy 100 cuts 300
  // to 100.
  for (auto c : {Case{nullptr, 4096, 512}, Case{nullptr, 8, 16}, Case{R"({"maxTextFileMb": 8})", 64, 16},
                 Case{R"({"maxTextFileMb": 1000})", 64, 64}, Case{R"({"maxTextFileMb": 100})", 300, 100}}) {
    EffectivePolicy p = c.policy ? from_text(c.policy) : EffectivePolicy{};
    AppPreferences prefs;
    prefs.maxTextFileMb = c.pref_mb;
    apply_policy_overrides(p, prefs);
    EXPECT_EQ(prefs.maxTextFileMb, c.want_mb) << (c.policy ? c.policy : "none") << " " << c.pref_mb;
  }
  AppPreferences prefs;
  prefs.permanentDelete = true;
  prefs.allowAnonymousTelemetry = true;
  // Flags that are false change nothing: the user's own choices survive.
  apply_policy_overrides(from_text(R"({"disableUpdateChecks": false, "disablePermanentDelete": false})"), prefs);
  EXPECT_TRUE(prefs.checkUpdates);
  EXPECT_TRUE(prefs.allowAnonymousTelemetry);
  EXPECT_TRUE(prefs.permanentDelete);
  // The same prefs are used again, so this shows values being turned over. Disabling update checks
  // also switches off anonymous telemetry.
  apply_policy_overrides(
      from_text(R"({"disableUpdateChecks": true, "disablePermanentDelete": true, "enableAuditLog": true})"), prefs);
  EXPECT_FALSE(prefs.checkUpdates);
  EXPECT_FALSE(prefs.allowAnonymousTelemetry);
  EXPECT_FALSE(prefs.permanentDelete);
  EXPECT_TRUE(prefs.enableAuditLog);
}

TEST(Policy, InactiveDtoShape) {
  // Compared as text, so key order counts, and absent values must appear as null instead of being
  // left out.
  EXPECT_EQ(json::to_json(EffectivePolicyDto{}),
            R"({"active":false,"sourcePath":null,"organizationName":null,"disableUpdateChecks":false,)"
            R"("disablePermanentDelete":false,"enableAuditLog":false,"auditLogPath":null,"maxTextFileMb":null,)"
            R"("updateEndpointUrl":null,"lockedFields":[]})");
}
