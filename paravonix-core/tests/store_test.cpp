/*
 * Checks the session store from file to memory and back. Reading is covered for missing, damaged,
 * lenient and unreadable files, and saving for exact bytes and for refusing to overwrite what
 * could not be read. The StoreOps tests then work on a SessionStoreData in memory: upserts,
 * recents and filter presets, with their ordering and matching rules. The file tests each own a
 * temporary folder, so they share nothing. The last test covers unicode_lower on its own.
 */
#include "paravonix/core/session_store.hpp"

#include <sys/stat.h>

#include <random>
#include <regex>

#include <gtest/gtest.h>

#include "store_test_util.hpp"

namespace fs = std::filesystem;
using namespace paravonix::core;
using pvtest::slurp;
using pvtest::spit;

namespace {

// Finds the copies by the fixed start and end of their names; the part between varies from copy to
// copy.
std::vector<fs::path> backups(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    auto n = e.path().filename().string();
    if (n.starts_with("sessions.json.corrupt.") && n.ends_with(".bak")) out.push_back(e.path());
  }
  return out;
}

// Preferences are compared through their JSON, which covers the serialised fields without listing
// them here. A store that carries a read failure does not count as default, even when it is empty.
bool is_default(const SessionStoreData& s) {
  return s.sessions.empty() && s.recents.empty() && s.folderFilterPresets.empty() &&
         json::to_json(s.preferences) == json::to_json(default_app_preferences()) && !s.read_failure;
}

SavedSession session(std::string id, std::string name) {
  SavedSession s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.kind = SessionKind::textCompare;
  return s;
}

}  // namespace

TEST(StoreRead, MissingFileAndEmptyObjectGiveDefaultsWithoutBackup) {
  pvtest::TempDir d;
  EXPECT_TRUE(is_default(read_session_store(d.path())));
  // An empty object with blanks around it is valid, so it must not be treated as damage and copied
  // aside.
  spit(d.path() / "sessions.json", " {} \n");
  EXPECT_TRUE(is_default(read_session_store(d.path())));
  EXPECT_TRUE(backups(d.path()).empty());
}

TEST(StoreRead, UnparsableFilesAreCopiedAsideAndGiveDefaults) {
  // Valid on its own, so the case that uses it can fail only because of its recent entry, whose
  // kind has a capital T.
  const std::string good_session = R"({"id":"a","name":"n","kind":"textCompare"})";
  // One fault is enough to reject the whole file. Among them are a byte order mark, text after the
  // object, a session without a name, a fractional font size, a repeated known key and a null
  // where a string belongs.
  const std::vector<std::string> cases = {
      "",
      "\xEF\xBB\xBF{}",
      "{} x",
      R"({"sessions":[{"id":"a","kind":"textCompare"}]})",
      R"({"sessions":[)" + good_session + R"(],"recents":[{"id":"r","kind":"TextCompare"}]})",
      R"({"preferences":{"fontSize":13.5}})",
      R"({"preferences":{"theme":"dark","theme":"light"}})",
      R"({"preferences":{"locale":null}})",
      R"({"sessions":[[ "id", "name", "textCompare", "f", "l", "r", null, null, false, "", "", null, 1 ]]})",
  };
  for (const auto& text : cases) {
    pvtest::TempDir d;
    spit(d.path() / "sessions.json", text);
    EXPECT_TRUE(is_default(read_session_store(d.path()))) << text;
    auto b = backups(d.path());
    // Exactly one copy per read, holding the same bytes as the damaged file, so the user can still
    // recover the sessions by hand.
    ASSERT_EQ(b.size(), 1u) << text;
    EXPECT_TRUE(std::regex_match(b[0].filename().string(), std::regex(R"(sessions\.json\.corrupt\.\d+\.bak)")));
    EXPECT_EQ(slurp(b[0]), text);
    EXPECT_EQ(slurp(d.path() / "sessions.json"), text);  // left in place until the next save
  }
}

TEST(StoreRead, LenientWhereTheRulesAllow) {
  pvtest::TempDir d;
  // A session may also be written as an array of fields in order, and its kind as an object with a
  // null value. Fields the array does not reach take their defaults. Unknown keys are skipped, and
  // inside the free-form viewDefaults a repeated key is allowed: the last one wins, so a becomes
  // 3.
  spit(d.path() / "sessions.json", R"({
    "future": {"x": [1, 2]},
    "sessions": [["id1", "名", {"folderMerge": null}]],
    "recents": [{"id": "r1", "kind": "hexCompare", "basePath": "", "extra": true}],
    "preferences": {"theme": "dark", "viewDefaults": {"b": 1, "a": 2, "a": 3}, "timestampToleranceSecs": -5}
  })");
  auto s = read_session_store(d.path());
  ASSERT_EQ(s.sessions.size(), 1u);
  EXPECT_EQ(s.sessions[0].kind, SessionKind::folderMerge);
  EXPECT_EQ(s.sessions[0].folder, "默认分组");
  EXPECT_FALSE(s.sessions[0].basePath.has_value());
  ASSERT_EQ(s.recents.size(), 1u);
  // An empty base path is kept as a value and must not collapse into "absent", as the session
  // above has it.
  EXPECT_EQ(s.recents[0].basePath, std::optional<std::string>(""));
  EXPECT_EQ(s.preferences.theme, "dark");
  EXPECT_EQ(s.preferences.fontSize, 13);
  EXPECT_EQ(s.preferences.timestampToleranceSecs, -5);
  EXPECT_EQ(s.preferences.viewDefaults.dump(), R"({"a":3,"b":1})");
  ASSERT_TRUE(save_session_store(s, d.path()));
  const std::string saved = slurp(d.path() / "sessions.json");
  // Unknown keys are tolerated on reading but not carried along, so the next save drops them.
  EXPECT_EQ(saved.find("future"), std::string::npos);
  EXPECT_EQ(saved.find("extra"), std::string::npos);
}

TEST(StoreRead, ExistingButUnreadableFileIsNeverSavedOver) {
  pvtest::TempDir d;
  // A folder where the file belongs cannot be read; the store must not replace it on save.
  fs::create_directories(d.path() / "sessions.json" / "keep");
  auto s = read_session_store(d.path());
  // The failure travels inside the store data. That is how the later save knows to refuse, so code
  // that rebuilds the data must keep this field.
  ASSERT_TRUE(s.read_failure.has_value());
  EXPECT_TRUE(s.sessions.empty());
  // A change in memory must not lift the refusal.
  s.sessions.push_back(session("x", "y"));
  auto r = save_session_store(s, d.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, CoreErrorKind::Io);
  EXPECT_TRUE(display_core_error(r.error())
                  .starts_with("IO 错误: sessions.json 无法读取，为保护已有会话拒绝覆盖 / sessions.json could not be "
                               "read; refusing to overwrite it: "));
  // The original is untouched, and no backup was made, because nothing could be read to copy.
  EXPECT_TRUE(fs::is_directory(d.path() / "sessions.json" / "keep"));
  EXPECT_TRUE(backups(d.path()).empty());
}

TEST(StoreWrite, BytesEqualPythonsPrettyPrint) {
  pvtest::TempDir d;
  SessionStoreData s;
  // The quotes, backslash, tab and Chinese text exercise escaping; non-ASCII characters must be
  // written as they are.
  auto a = session("id-1", "比较 \"引号\" \\ 和\t制表");
  a.basePath = "";
  // Includes nested values plus an empty object and an empty array, which the pretty printer must
  // write without inner line breaks.
  a.optionsJson = json::parse(R"({"z": [1, 2.5, {"y": null, "x": "é"}], "a": {}, "m": []})").value();
  s.sessions.push_back(a);
  s.sessions.push_back(session("id-2", "second"));
  RecentComparison r;
  r.id = "r";
  r.kind = SessionKind::gitCompare;
  s.recents.push_back(r);
  FolderFilterPreset p;
  p.name = "Docs";
  p.includeMasks = {"*.md", "*.txt"};
  s.folderFilterPresets.push_back(p);
  s.preferences.maxTextFileMb = 4096;
  s.preferences.timestampToleranceSecs = -3;
  // Neither folder exists yet; saving has to create both levels.
  ASSERT_TRUE(save_session_store(s, d.path() / "new" / "ws"));
  const fs::path file = d.path() / "new" / "ws" / "sessions.json";
  const std::string bytes = slurp(file);
  int status = 0;
  // Python parses the saved file and prints it again, so equal bytes prove layout and escaping but
  // not that the right values were stored. The read-back below covers those.
  const std::string py = pvtest::python_pretty(file, &status);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(bytes, py);
  EXPECT_TRUE(bytes.starts_with("{\n  \"sessions\": ["));
  // The file ends at the closing brace, without a final newline.
  EXPECT_EQ(bytes.back(), '}');
  EXPECT_NE(bytes.find("\"basePath\": \"\""), std::string::npos);
  EXPECT_NE(bytes.find("\"basePath\": null"), std::string::npos);
  // What was written reads back the same.
  auto back = read_session_store(d.path() / "new" / "ws");
  EXPECT_EQ(serialize_session_store(back), bytes);
  EXPECT_EQ(back.preferences.maxTextFileMb, 4096u);  // the file keeps values; clamping is the caller's
}

TEST(StoreOps, UpsertSession) {
  SessionStoreData s;
  s.sessions.push_back(session("keep", "old"));
  // A blank id counts as none and is replaced by a random version 4 UUID; a new session goes to
  // the front.
  auto fresh = upsert_saved_session(s, session("   ", "blank id"));
  EXPECT_TRUE(std::regex_match(fresh.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_EQ(s.sessions.front().id, fresh.id);
  // The fraction may be missing or have 3, 6 or 9 digits, and the zone is written as +00:00, not
  // Z.
  EXPECT_TRUE(std::regex_match(fresh.updatedAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)")));
  auto foreign = upsert_saved_session(s, session(" other-machine ", "x"));
  // An id with any visible character is kept exactly, spaces included; blankness is the only test.
  EXPECT_EQ(foreign.id, " other-machine ");
  EXPECT_EQ(s.sessions.front().id, " other-machine ");
  auto replaced = upsert_saved_session(s, session("keep", "new name"));
  ASSERT_EQ(s.sessions.size(), 3u);
  // Replacing keeps the position: the two newer sessions stay ahead at 0 and 1, and "keep" remains
  // at 2.
  EXPECT_EQ(s.sessions[2].name, "new name");
  EXPECT_FALSE(replaced.updatedAt.empty());
  // Ids are matched by exact case, unlike preset names.
  EXPECT_FALSE(delete_saved_session(s, "KEEP"));
  EXPECT_TRUE(delete_saved_session(s, "keep"));
  EXPECT_EQ(s.sessions.size(), 2u);
}

TEST(StoreOps, BatchUpsertEqualsOneUpsertAfterAnother) {
  // The fixed seed makes a failing round repeatable. Ids come from only ten values, so repeats
  // occur both in the starting store and among the incoming sessions, which is where a batch
  // version could drift from single upserts.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    std::uniform_int_distribution<int> count(0, 12), id(0, 9);
    SessionStoreData one, batch;
    for (int i = count(rng); i > 0; --i) one.sessions.push_back(session("s" + std::to_string(id(rng)), "old"));
    batch = one;
    std::vector<SavedSession> incoming;
    // The counter in the name tells sessions with equal ids apart, so the check shows which one
    // won.
    for (int i = count(rng); i > 0; --i)
      incoming.push_back(session("s" + std::to_string(id(rng)), "new" + std::to_string(i)));
    for (const auto& x : incoming) upsert_saved_session(one, x);
    upsert_saved_sessions(batch, incoming);
    ASSERT_EQ(one.sessions.size(), batch.sessions.size()) << round;
    for (std::size_t i = 0; i < one.sessions.size(); ++i) {
      EXPECT_EQ(one.sessions[i].id, batch.sessions[i].id) << round;
      EXPECT_EQ(one.sessions[i].name, batch.sessions[i].name) << round;
    }
  }
  SessionStoreData blank;
  // Blank ids never match each other, so both sessions are added. Each goes to the front in turn,
  // which leaves "b", the later one, first.
  upsert_saved_sessions(blank, {session(" ", "a"), session("", "b")});
  ASSERT_EQ(blank.sessions.size(), 2u);
  EXPECT_NE(blank.sessions[0].id, blank.sessions[1].id);
  EXPECT_EQ(blank.sessions[0].name, "b");
  EXPECT_FALSE(blank.sessions[0].updatedAt.empty());
}

TEST(StoreOps, RecordRecent) {
  SessionStoreData s;
  // With both sides blank there is nothing to reopen, so nothing is recorded; one non-blank side
  // is enough.
  record_recent(s, SessionKind::textCompare, " ", "\t", std::nullopt);
  EXPECT_TRUE(s.recents.empty());
  record_recent(s, SessionKind::textCompare, "", "/r", std::nullopt);
  ASSERT_EQ(s.recents.size(), 1u);
  EXPECT_EQ(s.recents[0].leftPath, "");
  record_recent(s, SessionKind::textCompare, "/l", "/r", std::nullopt);
  record_recent(s, SessionKind::textCompare, "/l", "/r", std::string(""));
  // The order is now base "", base null, then the entry without a left path, so index 1 is the one
  // recorded again next.
  std::string first_id = s.recents[1].id;
  record_recent(s, SessionKind::textCompare, "/l", "/r", std::nullopt);
  // The old null-base entry was removed and a new one with a new id put in front, so the count
  // stays at 3.
  ASSERT_EQ(s.recents.size(), 3u);  // the null and "" base paths stay apart
  EXPECT_FALSE(s.recents[0].basePath.has_value());
  EXPECT_NE(s.recents[0].id, first_id);
  EXPECT_EQ(s.recents[1].basePath, std::optional<std::string>(""));
  // Grows the list to 103 entries directly, past the limit, so that the next record has to trim
  // it.
  for (int i = 0; i < 100; ++i) s.recents.push_back(s.recents.back());
  record_recent(s, SessionKind::hexCompare, "/a", "/b", std::nullopt);
  EXPECT_EQ(s.recents.size(), kMaxRecents);
  EXPECT_EQ(s.recents[0].kind, SessionKind::hexCompare);
  delete_recent(s, s.recents[0].id);
  EXPECT_NE(s.recents[0].kind, SessionKind::hexCompare);
}

TEST(StoreOps, FilterPresets) {
  SessionStoreData s;
  FolderFilterPreset p;
  p.name = "  Docs \u3000";
  // Masks are trimmed, empty ones dropped and exact repeats removed, keeping the first. Case
  // counts here, so *.TXT stays beside *.txt.
  p.includeMasks = {" *.txt ", "", "*.txt", "*.md", "*.TXT"};
  p.updatedAt = "ignored";
  auto list = upsert_filter_preset(s, p);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].name, "Docs");
  EXPECT_EQ((*list)[0].includeMasks, (std::vector<std::string>{"*.txt", "*.md", "*.TXT"}));
  EXPECT_NE((*list)[0].updatedAt, "ignored");
  // Preset names match without regard to case, so this replaces "Docs" and takes over the new
  // spelling.
  p.name = "DOCS";
  p.includeMasks = {};
  ASSERT_TRUE(upsert_filter_preset(s, p));
  ASSERT_EQ(s.folderFilterPresets.size(), 1u);
  EXPECT_EQ(s.folderFilterPresets[0].name, "DOCS");
  for (const char* n : {"gamma", "beta", "Alpha"}) {
    p.name = n;
    ASSERT_TRUE(upsert_filter_preset(s, p));
  }
  std::vector<std::string> names;
  for (const auto& x : s.folderFilterPresets) names.push_back(x.name);
  // Sorted ignoring case. A plain byte order would put DOCS before beta.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "DOCS", "gamma"}));
  // Deleting trims and ignores case as well, and removes DOCS from the four.
  delete_filter_preset(s, "  docs ");
  EXPECT_EQ(s.folderFilterPresets.size(), 3u);

  // The limit counts characters, not bytes: 80 of these take 240 bytes and still pass. The blanks
  // around the name are trimmed before counting.
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += "中";
  p.name = "  " + eighty + "  ";
  EXPECT_TRUE(upsert_filter_preset(s, p));
  p.name = eighty + "中";
  auto too_long = upsert_filter_preset(s, p);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(display_core_error(too_long.error()), "输入参数无效: 预设名称过长 / Preset name too long (max 80)");
  p.name = " \t ";
  auto empty = upsert_filter_preset(s, p);
  ASSERT_FALSE(empty);
  EXPECT_EQ(display_core_error(empty.error()), "输入参数无效: 预设名称不能为空 / Preset name cannot be empty");
  // Three presets plus the 80-character one; the two refused calls stored nothing.
  EXPECT_EQ(s.folderFilterPresets.size(), 4u);
}

// Full lower-case mapping, as the rules that ignore case apply it: context (final sigma), expansion, ill-formed
// bytes shown as U+FFFD, and the root locale unless the default one is asked for.
TEST(UnicodeText, LowerCaseMapsInFullWithTheRootLocale) {
  // The bytes are spelled out so that the table does not depend on source encoding. Literals are
  // split after \xFF because a following B would be read as another hex digit. Output may differ
  // in length: İ grows from two bytes to three, and the cut-off sequence E2 82 becomes one U+FFFD.
  const struct {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"ABC xyz 09", "abc xyz 09"},
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3 \xCE\xA3\xCE\x91", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82 \xCF\x83\xCE\xB1"},  // ΟΔΟΣ ΣΑ
      {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                                                                 // İ
      {"\xE1\xBA\x9E", "\xC3\x9F"},                                                                           // ẞ
      {"A\xFF" "B\xE2\x82", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      {std::string("N\0L", 3), std::string("n\0l", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.want) << c.in;
  // A null locale asks for the default one; this letter has no locale-specific mapping, so the
  // result holds on any machine.
  EXPECT_EQ(unicode_lower("\xC3\x84rger", nullptr), "\xC3\xA4rger");
  // A long text keeps every scalar whole.
  std::string big;
  // Gives 400,000 bytes. Both cases of the letter take two bytes, so the sizes must match, and a
  // character split between chunks would show as a changed size or a leftover capital.
  for (int i = 0; i < 200000; ++i) big += "\xC3\x84";
  const std::string low = unicode_lower(big);
  ASSERT_EQ(low.size(), big.size());
  EXPECT_EQ(low.find("\xC3\x84"), std::string::npos);
}
