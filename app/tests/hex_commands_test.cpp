/*
 * Drives the hex commands through the command table with JSON argument text and checks the exact
 * reply text, so these tests pin field names, field order and number formatting. A fixture
 * registers the commands, points the table at its own state and writes a six-byte file that each
 * test reads or patches. Replies carry an ok flag and a text, which holds the JSON result or the
 * error message.
 */
#include <gtest/gtest.h>

#include "commands/registry.hpp"
#include "paravonix/app/own_writes.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace core = paravonix::core;
namespace fs = std::filesystem;

namespace {
struct HexCmd : ::testing::Test {
  pvtest::TempDir dir;
  pa::AppState state;
  pa::CommandTable table;
  // Built from dir, so it must stay declared after it: members initialize in declaration order.
  fs::path a = dir.path() / "a.bin";
  void SetUp() override {
    pa::register_hex_commands(table);
    state.file_watch = pa::make_file_watch_state();
    table.set_state_provider([this] { return &state; });
    pvtest::spit(a, std::string("\x01\x02\x03\x04\xDE\xAD", 6));
  }
  pa::CommandReply call(const char* name, const std::string& args) { return table.call_json(name, args); }
  // The result already has its JSON quotes, so callers splice it in bare.
  std::string q(const fs::path& p) const { return core::json::to_json(p.string()); }
};
}  // namespace

TEST_F(HexCmd, ResultsTravelAsTheirRecordsOrNull) {
  // The requested page size of 1 comes back as 16. Offset 4 of six bytes leaves two, 0xDE and 0xAD
  // (222, 173), and the absent right file reads as size 0 with no bytes.
  auto page = call("read_hex_page_cmd", "{\"leftPath\":" + q(a) + ",\"rightPath\":" + q(dir.path() / "none") +
                                            ",\"offset\":4,\"pageSize\":1}");
  ASSERT_TRUE(page.ok) << page.text;
  EXPECT_EQ(page.text, R"({"offset":4,"pageSize":16,"leftSize":6,"rightSize":0,"leftBytes":[222,173],"rightBytes":[]})");
  // A file compared with itself has no next difference: that is a success whose text is null, not
  // an error.
  auto none = call("find_next_hex_diff_cmd", "{\"leftPath\":" + q(a) + ",\"rightPath\":" + q(a) +
                                                 ",\"fromOffset\":null,\"backward\":false}");
  ASSERT_TRUE(none.ok) << none.text;
  EXPECT_EQ(none.text, "null");
  auto found = call("find_hex_pattern_cmd", "{\"path\":" + q(a) + ",\"pattern\":[222,173],\"startOffset\":0}");
  EXPECT_EQ(found.text, "4");
  auto aligned = call("scan_hex_aligned_cmd", "{\"leftPath\":" + q(a) + ",\"rightPath\":" + q(a) + ",\"options\":{\"window\":1,\"extra\":true}}");
  ASSERT_TRUE(aligned.ok) << aligned.text;
  EXPECT_EQ(aligned.text, R"({"leftSize":6,"rightSize":6,"segments":[{"kind":"equal","leftOffset":0,"leftLen":6,)"
                          R"("rightOffset":0,"rightLen":6}],"diffSegments":0,"leftDiffBytes":0,"rightDiffBytes":0,)"
                          R"("resyncPoints":0,"truncated":false})");
}

TEST_F(HexCmd, BadArgumentsNeverReachTheBody) {
  struct Case {
    const char* name;
    std::string args;
  };
  // In order: a pattern element above 255, text where an array belongs, a patch value above 255, a
  // negative offset, and a missing pageSize.
  const Case cases[] = {
      {"find_hex_pattern_cmd", "{\"path\":" + q(a) + ",\"pattern\":[1,256],\"startOffset\":0}"},
      {"find_hex_pattern_cmd", "{\"path\":" + q(a) + ",\"pattern\":\"DEAD\",\"startOffset\":0}"},
      {"patch_hex_file_cmd", "{\"path\":" + q(a) + ",\"patches\":[{\"offset\":0,\"value\":300}]}"},
      {"patch_hex_file_cmd", "{\"path\":" + q(a) + ",\"patches\":[{\"offset\":-1,\"value\":3}]}"},
      {"read_hex_page_cmd", "{\"leftPath\":" + q(a) + ",\"rightPath\":" + q(a) + ",\"offset\":0}"},
  };
  for (const auto& c : cases) {
    auto r = call(c.name, c.args);
    EXPECT_FALSE(r.ok) << c.args;
    EXPECT_TRUE(r.text.find(c.name) != std::string::npos) << r.text;
  }
  // The refused patches left the file's bytes as SetUp wrote them.
  EXPECT_EQ(pvtest::slurp(a), std::string("\x01\x02\x03\x04\xDE\xAD", 6));
}

TEST_F(HexCmd, PatchRecordsTheOwnWriteAndReturnsTheLength) {
  // Offset 6 is one past the last byte, so the patch appends and the length grows from 6 to 7.
  auto r = call("patch_hex_file_cmd", "{\"path\":" + q(a) + ",\"patches\":[{\"offset\":6,\"value\":255,\"note\":1}]}");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, "7");
  {
    auto guard = state.file_watch->ownWrites->lock();
    ASSERT_TRUE(guard);
    EXPECT_TRUE((*guard)->exact.contains(pa::normalize_watch_path(a)));
  }
  // The patch list is empty, so the path alone brings the refusal.
  auto bad = call("patch_hex_file_cmd", R"({"path":"git::/r::HEAD::a.bin","patches":[]})");
  EXPECT_EQ(bad.text, "权限受限: 无法直接修改只读 Git 历史版本或压缩包二进制文件 / Cannot patch read-only Git or archive blob");
}
