/*
 * Calls the session store commands by name with JSON arguments and compares three views of the
 * outcome: the reply text, the store in memory and the saved sessions.json. A fixture owns the
 * application state and a command table whose provider hands that state to the commands, so
 * successive calls in one test build on each other. Successful replies are JSON that can be parsed
 * back into the core types, while failures carry plain message text that the tests pin.
 */
#include <sys/stat.h>

#include <regex>

#include <gtest/gtest.h>

#include "commands/registry.hpp"
#include "paravonix/core/policy.hpp"
#include "paravonix/core/session_store.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace core = paravonix::core;
namespace fs = std::filesystem;

namespace {
struct StoreCmd : ::testing::Test {
  pvtest::TempDir dir;
  pa::AppState state;
  pa::CommandTable table;
  fs::path file;
  void SetUp() override {
    pa::register_store_commands(table);
    // The provider hands out a pointer into this fixture. The state is declared before the table,
    // so it is destroyed after it and the pointer stays valid for the table's whole life.
    table.set_state_provider([this] { return &state; });
    state.workspace_dir = dir.path() / "ws";
    file = state.workspace_dir / "sessions.json";
  }
  pa::CommandReply call(const char* name, const std::string& args = "{}") { return table.call_json(name, args); }
  // Copies the data while the read guard is still alive, so the lock is free again on return. The
  // result is dereferenced unchecked, so don't use this once the lock is poisoned.
  core::SessionStoreData store() { return **state.store.read(); }
};
}  // namespace

TEST_F(StoreCmd, AllNineAreInlineAndTakeTheState) {
  for (const char* n : {"load_session_store_cmd", "upsert_session_cmd", "delete_session_cmd", "record_recent_cmd",
                        "delete_recent_cmd", "clear_recents_cmd", "save_preferences_cmd", "upsert_filter_preset_cmd",
                        "delete_filter_preset_cmd"}) {
    ASSERT_NE(table.find(n), nullptr) << n;
    EXPECT_EQ(table.find(n)->mode, pa::CommandMode::inline_mode) << n;
    EXPECT_TRUE(table.find(n)->takes_state) << n;
  }
}

TEST_F(StoreCmd, SessionsRoundTripAndTheFileMatchesPython) {
  // A blank id is replaced by a generated one of 36 characters, and the unknown key is ignored.
  auto r = call("upsert_session_cmd", R"({"session": {"id": " ", "name": "比较", "kind": "textCompare", "junk": 1}})");
  ASSERT_TRUE(r.ok) << r.text;
  auto saved = core::json::from_json_text<core::SavedSession>(r.text);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->id.size(), 36u);
  EXPECT_FALSE(saved->updatedAt.empty());
  // A session may also be given as an array, its fields taken by position: id, name, kind.
  ASSERT_TRUE(call("upsert_session_cmd", R"({"session": ["fixed", "second", "folderMerge"]})").ok);
  auto s = store();
  ASSERT_EQ(s.sessions.size(), 2u);
  // The newest session stands first.
  EXPECT_EQ(s.sessions[0].id, "fixed");
  const std::string bytes = pvtest::slurp(file);
  // The file must match Python's pretty printing byte for byte, the non-ASCII name included.
  EXPECT_EQ(bytes, pvtest::python_pretty(file));
  EXPECT_EQ(call("load_session_store_cmd").text, core::json::to_json(s));

  // The store lives in memory, so losing the file loses no session: the next command writes it
  // again, and "fixed" can still be found and deleted.
  fs::remove(file);
  EXPECT_EQ(call("delete_session_cmd", R"({"id": "nope"})").text, "false");
  EXPECT_TRUE(fs::exists(file));  // rewritten even when nothing was removed
  EXPECT_EQ(call("delete_session_cmd", R"({"id": "fixed"})").text, "true");

  // A missing argument and a missing field inside an argument are reported in different words.
  auto missing = call("delete_session_cmd", "{}");
  EXPECT_EQ(missing.text, "command delete_session_cmd missing required key id");
  auto bad = call("upsert_session_cmd", R"({"session": {"id": "x", "kind": "textCompare"}})");
  EXPECT_EQ(bad.text, "invalid args `session` for command `upsert_session_cmd`: missing field `name`");
}

TEST_F(StoreCmd, RecentsByTheCommand) {
  // Three calls leave two entries. The first and third have no base (absent and null) and count as
  // one, whichever way the kind is written; the second has an empty base and stays separate.
  ASSERT_TRUE(call("record_recent_cmd", R"({"kind": {"textCompare": null}, "leftPath": "/a", "rightPath": "/b"})").ok);
  ASSERT_TRUE(call("record_recent_cmd", R"({"kind": "textCompare", "leftPath": "/a", "rightPath": "/b", "basePath": ""})").ok);
  auto r = call("record_recent_cmd", R"({"kind": "textCompare", "leftPath": "/a", "rightPath": "/b", "basePath": null})");
  ASSERT_TRUE(r.ok);
  auto s = core::json::from_json_text<core::SessionStoreData>(r.text);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->recents.size(), 2u);
  // The repeated entry has moved to the front, ahead of the one with the empty base.
  EXPECT_FALSE(s->recents[0].basePath);
  auto wrong = call("record_recent_cmd", R"({"kind": "TextCompare", "leftPath": "/a", "rightPath": "/b"})");
  EXPECT_FALSE(wrong.ok);
  EXPECT_TRUE(wrong.text.starts_with("invalid args `kind` for command `record_recent_cmd`: unknown variant `TextCompare`"))
      << wrong.text;
  // The store assigns the ids, so the one to delete is taken from the reply.
  ASSERT_TRUE(call("delete_recent_cmd", R"({"id": ")" + s->recents[0].id + R"("})").ok);
  EXPECT_EQ(store().recents.size(), 1u);
  EXPECT_EQ(call("clear_recents_cmd").text.find(R"("recents":[])") != std::string::npos, true);
}

TEST_F(StoreCmd, PreferencesTakeThePolicyAndTheClamp) {
  struct Case {
    std::uint32_t in;
    std::optional<std::uint32_t> policy;
    std::uint32_t out;
  };
  // The preference is clamped to 16..512 and the policy limit caps it: 8 gives 16, 1000 gives 512,
  // and 300 under a policy of 100 gives 100.
  for (auto c : {Case{8, {}, 16}, Case{1000, {}, 512}, Case{300, 100, 100}}) {
    // A fresh policy each round keeps the previous round's limit from carrying over.
    state.policy = core::EffectivePolicy{};
    state.policy.maxTextFileMb = c.policy;
    state.policy.disableUpdateChecks = true;
    auto r = call("save_preferences_cmd",
                  R"({"preferences": {"theme": "dark", "maxTextFileMb": )" + std::to_string(c.in) + "}}");
    ASSERT_TRUE(r.ok) << r.text;
    auto p = core::json::from_json_text<core::AppPreferences>(r.text);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->maxTextFileMb, c.out);
    EXPECT_EQ(p->theme, "dark");
    // The preferences sent don't mention update checks; the policy alone turns them off.
    EXPECT_FALSE(p->checkUpdates);
    EXPECT_EQ(store().preferences.maxTextFileMb, c.out);
    EXPECT_NE(pvtest::slurp(file).find("\"maxTextFileMb\": " + std::to_string(c.out)), std::string::npos);
  }
}

TEST_F(StoreCmd, PresetsByTheCommand) {
  auto r = call("upsert_filter_preset_cmd", R"({"preset": {"name": "  Docs ", "includeMasks": [" *.md ", "*.md"]}})");
  ASSERT_TRUE(r.ok);
  // Masks are trimmed before duplicates are dropped, so two become one. The pattern stops at
  // updatedAt because the time varies.
  EXPECT_TRUE(std::regex_search(r.text, std::regex(R"(^\[\{"name":"Docs","includeMasks":\["\*\.md"\],"excludeMasks":\[\],"updatedAt":")")));
  auto empty = call("upsert_filter_preset_cmd", R"({"preset": {"name": "  "}})");
  EXPECT_EQ(empty.text, "输入参数无效: 预设名称不能为空 / Preset name cannot be empty");
  // Deletion trims the name and ignores case, and answers with the presets that remain.
  EXPECT_EQ(call("delete_filter_preset_cmd", R"({"name": " docs "})").text, "[]");
}

TEST_F(StoreCmd, FailedSaveOrPoisonedLockChangesNothing) {
  ASSERT_TRUE(call("upsert_session_cmd", R"({"session": {"id": "a", "name": "n", "kind": "textCompare"}})").ok);
  const std::string before = call("load_session_store_cmd").text;
  // The workspace cannot be created under a regular file.
  pvtest::spit(dir.path() / "blocker", "x");
  // The earlier file stays in the old folder; from here each save fails while the store in memory
  // is still good.
  state.workspace_dir = dir.path() / "blocker" / "ws";
  for (auto [name, args] : std::vector<std::pair<const char*, std::string>>{
           {"upsert_session_cmd", R"({"session": {"id": "b", "name": "n", "kind": "textCompare"}})"},
           {"delete_session_cmd", R"({"id": "a"})"},
           {"record_recent_cmd", R"({"kind": "hexCompare", "leftPath": "/a", "rightPath": "/b"})"},
           {"clear_recents_cmd", "{}"},
           {"delete_recent_cmd", R"({"id": "a"})"},
           {"save_preferences_cmd", R"({"preferences": {}})"},
           {"upsert_filter_preset_cmd", R"({"preset": {"name": "p"}})"},
           {"delete_filter_preset_cmd", R"({"name": "p"})"}}) {
    auto r = call(name, args);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_TRUE(r.text.starts_with("IO 错误: ")) << name << ": " << r.text;
  }
  // The eight failed commands must leave no trace in memory, so a change may not outlive its
  // failed save.
  EXPECT_EQ(call("load_session_store_cmd").text, before);

  // Unwinding through a live write guard poisons the lock, and from then on reading and writing
  // commands both report it.
  try {
    auto g = state.store.write();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(call("load_session_store_cmd").text, "poisoned lock: another task failed inside");
  EXPECT_EQ(call("clear_recents_cmd").text, "poisoned lock: another task failed inside");
}
