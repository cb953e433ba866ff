/*
 * Drives the store and admin commands through a command table with JSON arguments, then checks
 * both the replies and what lands on disk. Each test gets a fresh temporary folder and one
 * application state, which the table reaches through a provider, so a preference saved by one call
 * governs the next. Auditing starts off, so a test that expects log entries turns it on first,
 * either by saving the preference or by setting the policy. The import tests hold the reply, the
 * stored sessions and the audit log against each other.
 */
#include <gtest/gtest.h>

#include "commands/registry.hpp"
#include "paravonix/app/diagnostics.hpp"
#include "paravonix/core/audit_log.hpp"
#include "paravonix/core/import_compat.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace core = paravonix::core;
namespace fs = std::filesystem;

namespace {
struct AdminCmd : ::testing::Test {
  pvtest::TempDir dir;
  pa::AppState state;
  pa::CommandTable table;
  fs::path audit;
  void SetUp() override {
    pa::register_store_commands(table);
    pa::register_admin_commands(table);
    // The provider hands out the address of the fixture's own state, so fields set after
    // registration, such as the workspace folder below, are still seen by the commands.
    table.set_state_provider([this] { return &state; });
    state.workspace_dir = dir.path() / "ws";
    audit = state.workspace_dir / "logs" / "audit.jsonl";
  }
  pa::CommandReply call(const char* name, const std::string& args = "{}") { return table.call_json(name, args); }
  std::string fixture(const char* name) {
    const fs::path p = dir.path() / "in" / name;
    fs::create_directories(p.parent_path());
    fs::copy_file(fs::path(PARAVONIX_SOURCE_ROOT) / "paravonix-core/tests/data/import_compat" / name, p,
                  fs::copy_options::overwrite_existing);
    return p.string();
  }
  // The path gets quotes and blanks around it before it is encoded as JSON: /t/a is sent as two
  // blanks, "/t/a" and one more blank. Every import made through this helper therefore also needs
  // the command to strip both.
  std::string import(const std::string& path) {
    return R"({"filePath": )" + core::json::to_json(std::string("  \"" + path + "\" ")) + "}";
  }
};
}  // namespace

TEST_F(AdminCmd, ModesOfTheTable) {
  for (const char* n : {"get_enterprise_policy_cmd", "get_audit_log_cmd", "verify_audit_log_cmd"})
    EXPECT_EQ(table.find(n)->mode, pa::CommandMode::inline_mode) << n;
  for (const char* n : {"export_diagnostics_cmd", "import_external_config_cmd", "ensure_demo_workspace_cmd"})
    EXPECT_EQ(table.find(n)->mode, pa::CommandMode::task) << n;
  EXPECT_EQ(call("get_enterprise_policy_cmd").text, core::json::to_json(core::EffectivePolicyDto{}));
}

TEST_F(AdminCmd, ImportMergesSavesAndAudits) {
  const std::string project = fixture("sources.WinMerge");
  // Auditing off: nothing is recorded and no log folder appears.
  auto r = call("import_external_config_cmd", import(project));
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_FALSE(fs::exists(state.workspace_dir / "logs"));
  auto first = core::json::from_json_text<core::ExternalImportSummaryDto>(r.text);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->sourceFormat, "winmerge-project");
  EXPECT_EQ(first->importedSessions, 1u);
  EXPECT_EQ(first->importedPresets, 1u);
  // The store in the reply, serialized again, must equal the file byte for byte, so a caller can
  // use the reply without loading the store afresh.
  EXPECT_EQ(pvtest::slurp(state.workspace_dir / "sessions.json"), core::serialize_session_store(first->store));

  ASSERT_TRUE(call("save_preferences_cmd", R"({"preferences": {"enableAuditLog": true}})").ok);
  auto again = core::json::from_json_text<core::ExternalImportSummaryDto>(call("import_external_config_cmd", import(project)).text);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->store.sessions.size(), 2u);             // a new id each time
  EXPECT_EQ(again->store.folderFilterPresets.size(), 1u);  // the same name replaces
  const std::string bc = fixture("BCSessions.xml");
  ASSERT_TRUE(call("import_external_config_cmd", import(bc)).ok);
  pvtest::spit(dir.path() / "in" / "notes.txt", "nothing here");
  auto nothing = call("import_external_config_cmd", import((dir.path() / "in" / "notes.txt").string()));
  ASSERT_TRUE(nothing.ok);
  EXPECT_NE(nothing.text.find(R"("importedSessions":0,"importedPresets":0,"warnings":["未在 WinMerge 文件中识别到路径或过滤规则 / No paths or filters found in WinMerge file"])"),
            std::string::npos);

  auto entries = core::list_audit_entries(audit, std::nullopt);
  // Four imports ran, but the first came before auditing was turned on. Entries come newest first,
  // so index 0 is the import that found nothing, which is recorded all the same.
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].detail, "format=winmerge-project, sessions=1, presets=1");
  EXPECT_EQ(entries[2].targets, std::vector<std::string>{project});
  EXPECT_EQ(entries[1].detail, "format=beyond-compare-xml, sessions=4, presets=1");
  EXPECT_EQ(entries[0].detail, "format=winmerge-project, sessions=0, presets=0");
  EXPECT_EQ(entries[0].action, "import_external_config");

  auto listed = call("get_audit_log_cmd", R"({"limit": 2})");
  ASSERT_TRUE(listed.ok);
  EXPECT_TRUE(listed.text.starts_with(R"([{"seq":3,)")) << listed.text;
  EXPECT_EQ(call("get_audit_log_cmd", R"({"limit": -1})").text,
            "invalid args `limit` for command `get_audit_log_cmd`: invalid value: integer `-1`, expected u64");
  auto verify = call("verify_audit_log_cmd");
  EXPECT_EQ(verify.text, R"({"path":")" + audit.string() + R"(","totalEntries":3,"intact":true,"brokenAtSeq":null})");
}

TEST_F(AdminCmd, ImportFailuresTouchNothing) {
  ASSERT_TRUE(call("save_preferences_cmd", R"({"preferences": {"enableAuditLog": true}})").ok);
  // Taken after the preference is saved, so the comparison at the end covers the failed imports
  // alone.
  const std::string before = pvtest::slurp(state.workspace_dir / "sessions.json");
  pvtest::spit(dir.path() / "bad.xml", "<BCSessions>\xFF</BCSessions>");
  EXPECT_EQ(call("import_external_config_cmd", import((dir.path() / "bad.xml").string())).text,
            "stream did not contain valid UTF-8");
  EXPECT_EQ(call("import_external_config_cmd", import((dir.path() / "missing.flt").string())).text,
            "No such file or directory (os error 2)");
  EXPECT_NE(call("import_external_config_cmd", R"({"filePath": "/a/../b.flt"})").text.find("Traversal path rejected"),
            std::string::npos);
  EXPECT_EQ(call("import_external_config_cmd", import(dir.path().string())).text, "Is a directory (os error 21)");
  // Over 16 MiB (a sparse file: no memory or disk spent) is refused before it is read; 16 MiB itself is read.
  const fs::path huge = dir.path() / "huge.WinMerge";
  pvtest::spit(huge, "\xFF");
  // The size is now 16,777,217 bytes, one over the limit. The leading 0xFF byte stays in place and
  // matters for the next step.
  fs::resize_file(huge, (16u << 20) + 1);
  EXPECT_EQ(call("import_external_config_cmd", import(huge.string())).text,
            "配置文件超过 16 MB 上限，未导入 / Settings file exceeds the 16 MB limit; nothing was imported: " +
                huge.string());
  // At exactly 16,777,216 bytes the error changes to the UTF-8 one, which shows that the size
  // check let the file through and its content was read.
  fs::resize_file(huge, 16u << 20);
  EXPECT_EQ(call("import_external_config_cmd", import(huge.string())).text, "stream did not contain valid UTF-8");
  EXPECT_EQ(pvtest::slurp(state.workspace_dir / "sessions.json"), before);
  // Auditing is on here, so the missing log shows that a failed import leaves no entry.
  EXPECT_FALSE(fs::exists(audit));
}

TEST_F(AdminCmd, PolicyForcesAuditingIntoItsOwnPlace) {
  // The user preference is left alone in this test: the policy by itself must turn auditing on and
  // choose the file.
  state.policy.enableAuditLog = true;
  state.policy.auditLogPath = (dir.path() / "admin" / "trail.log").string();
  pa::append_audit_entry(state, "delete_path", "ok", {"/x"}, "permanent=false");
  EXPECT_FALSE(fs::exists(audit));
  auto e = core::read_last_audit_entry(dir.path() / "admin" / "trail.log");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->seq, 1u);
  EXPECT_EQ(core::verify_audit_log(dir.path() / "admin" / "trail.log").totalEntries, 1u);
}
