#include <gtest/gtest.h>

#include "commands/app_commands.hpp"
#include "commands/registry.hpp"
#include "shell_integration/pending_opens.hpp"

namespace pa = paravonix::app;
namespace msg = paravonix::app::app_messages;
using paravonix::core::SessionKind;

namespace {
struct AppCmd : ::testing::Test {
  pa::AppState state;
  pa::CommandTable table;
  void SetUp() override {
    pa::register_app_commands(table);
    table.set_state_provider([this] { return &state; });
    state.workspace_dir = "/home/u/.local/share/paravonix";
  }
  pa::CommandReply call(const char* name, const char* args = "{}") { return table.call_json(name, args); }
};
}  // namespace

TEST_F(AppCmd, AppInfoAndModes) {
  auto r = call("get_app_info_cmd");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.text, R"({"version":"1.5.0","platform":"linux","arch":"x86_64","workspaceDir":"/home/u/.local/share/paravonix","portable":false,"distributionChannel":"direct"})");
  for (const char* n : {"get_app_info_cmd", "get_cli_launch_args_cmd", "drain_pending_open_compares_cmd",
                        "open_external_url_cmd", "get_ide_integration_snippets_cmd"}) {
    ASSERT_NE(table.find(n), nullptr) << n;
    EXPECT_EQ(table.find(n)->mode, pa::CommandMode::inline_mode) << n;
  }
  EXPECT_FALSE(table.find("get_ide_integration_snippets_cmd")->takes_state);
}

TEST_F(AppCmd, LaunchArgsAreHandedOutOnce) {
  EXPECT_EQ(call("get_cli_launch_args_cmd").text, "null");
  *state.launch_args.write_ignoring_poison() = pa::CliLaunchArgs{SessionKind::textCompare, "/a", "/b", {}, {}};
  EXPECT_EQ(call("get_cli_launch_args_cmd").text,
            R"({"kind":"textCompare","leftPath":"/a","rightPath":"/b","basePath":null,"outputPath":null})");
  EXPECT_EQ(call("get_cli_launch_args_cmd").text, "null");
}

TEST_F(AppCmd, DrainReturnsQueueInOrderAndMarksReady) {
  EXPECT_EQ(call("drain_pending_open_compares_cmd").text, "[]");
  EXPECT_EQ(pa::offer_pending_open(state, {}), pa::OpenCompareOutcome::emitNow);

  pa::AppState fresh;
  pa::CommandTable t2;
  pa::register_app_commands(t2);
  t2.set_state_provider([&] { return &fresh; });
  for (const char* l : {"/1", "/2", "/3"})
    EXPECT_EQ(pa::offer_pending_open(fresh, {SessionKind::folderCompare, l, "", {}, {}}), pa::OpenCompareOutcome::queued);
  auto r = t2.call_json("drain_pending_open_compares_cmd", "{}");
  EXPECT_EQ(r.text, R"([{"kind":"folderCompare","leftPath":"/1","rightPath":"","basePath":null,"outputPath":null},)"
                    R"({"kind":"folderCompare","leftPath":"/2","rightPath":"","basePath":null,"outputPath":null},)"
                    R"({"kind":"folderCompare","leftPath":"/3","rightPath":"","basePath":null,"outputPath":null}])");
  EXPECT_EQ(pa::offer_pending_open(fresh, {}), pa::OpenCompareOutcome::emitNow);
}

TEST(AppUrl, Checks) {
  const std::string long_ok = "https://e.com/" + std::string(2048 - 14, 'a');
  const std::vector<std::pair<std::string, std::string>> cases{
      {"  https://example.com/x?q=1#f \t", ""},
      {long_ok, ""},
      {long_ok + "a", msg::kUrlLength},
      {"   ", msg::kUrlLength},
      {"http://example.com", msg::kUrlHttpsOnly},
      {"HTTPS://example.com", msg::kUrlHttpsOnly},
      {"https://example.com/a b", msg::kUrlChars},
      {"https://example.com/a|b", msg::kUrlChars},
      {"https://example.com/<", msg::kUrlChars},
      {"https://example.com/\u0085x", msg::kUrlChars},
      {"https://localhost/x", msg::kUrlHost},
      {"https://user@example.com/", msg::kUrlHost},
      {"https://example.com:8443/p?q#f", ""},
      {"https://ex_ample.com/", msg::kUrlHostChars},
      {"https://exämple.com/", msg::kUrlHostChars},
      {"https://example.com/ä", ""},
  };
  for (const auto& [url, err] : cases) {
    auto r = pa::check_external_url(url);
    if (err.empty()) {
      EXPECT_TRUE(r) << url;
    } else {
      ASSERT_FALSE(r) << url;
      EXPECT_EQ(r.error(), err) << url;
    }
  }
  EXPECT_EQ(*pa::check_external_url("  https://example.com/x  "), "https://example.com/x");
}

TEST(AppSnippets, RowsQuoteTheExecutable) {
  auto rows = pa::ide_integration_snippets("/opt/Paravonix/paravonix");
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].diffCommand, "\"/opt/Paravonix/paravonix\" \"$1\" \"$2\"");
  EXPECT_EQ(rows[1].diffCommand, "Program: /opt/Paravonix/paravonix\nParameters: %1 %2");
  EXPECT_EQ(rows[2].mergeCommand, "\"/opt/Paravonix/paravonix\" %mine %theirs %base %merged");
  EXPECT_EQ(rows[3].diffCommand, "svn diff --diff-cmd \"/opt/Paravonix/paravonix\"");
  EXPECT_EQ(rows[3].notesZh,
            "TortoiseSVN 在 Settings → External Programs → Diff Viewer / Merge Tool 选 External 填入参数；命令行 SVN 使用 --diff-cmd。");
}
