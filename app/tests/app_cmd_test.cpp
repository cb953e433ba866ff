/*
 * Exercises the application-level commands through an in-memory command table, and the URL check
 * and the snippet rows by direct calls. The fixture shares one state between the table and the
 * test, so a test can place launch arguments or offer opens and then see what a command hands out.
 * Handing out changes that state, which makes the order of calls inside those tests matter. The
 * last test fills a table with all commands and holds each one against a list of expected mode,
 * state use and writing.
 */
#include <gtest/gtest.h>

#include <set>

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
    // A fixed path, so that the app info reply can be compared as one literal string. The fixture
    // creates no such folder.
    state.workspace_dir = "/home/u/.local/share/paravonix";
  }
  pa::CommandReply call(const char* name, const char* args = "{}") { return table.call_json(name, args); }
};
}  // namespace

TEST_F(AppCmd, AppInfoAndModes) {
  auto r = call("get_app_info_cmd");
  ASSERT_TRUE(r.ok);
  // Comparing the whole text also pins the names and the order of the keys. The platform and
  // architecture values tie this expectation to a Linux x86_64 build.
  EXPECT_EQ(r.text, R"({"version":"1.5.0","platform":"linux","arch":"x86_64","workspaceDir":"/home/u/.local/share/paravonix","portable":false,"distributionChannel":"direct"})");
  for (const char* n : {"get_app_info_cmd", "get_cli_launch_args_cmd", "drain_pending_open_compares_cmd",
                        "open_external_url_cmd", "get_ide_integration_snippets_cmd"}) {
    // An assertion rather than an expectation, because the next line dereferences the same lookup.
    ASSERT_NE(table.find(n), nullptr) << n;
    EXPECT_EQ(table.find(n)->mode, pa::CommandMode::inline_mode) << n;
  }
  // The snippet command is registered as one that takes no state, unlike the app info command,
  // which reports the workspace folder from it.
  EXPECT_FALSE(table.find("get_ide_integration_snippets_cmd")->takes_state);
}

TEST_F(AppCmd, LaunchArgsAreHandedOutOnce) {
  // Nothing has been placed in the state yet, and that is answered with a JSON null, not with an
  // error.
  EXPECT_EQ(call("get_cli_launch_args_cmd").text, "null");
  *state.launch_args.write_ignoring_poison() = pa::CliLaunchArgs{SessionKind::textCompare, "/a", "/b", {}, {}};
  EXPECT_EQ(call("get_cli_launch_args_cmd").text,
            R"({"kind":"textCompare","leftPath":"/a","rightPath":"/b","basePath":null,"outputPath":null})");
  // The read before this one took the arguments out of the state, so a caller that asks twice gets
  // them once.
  EXPECT_EQ(call("get_cli_launch_args_cmd").text, "null");
}

TEST_F(AppCmd, DrainReturnsQueueInOrderAndMarksReady) {
  EXPECT_EQ(call("drain_pending_open_compares_cmd").text, "[]");
  // The drain above found an empty queue but still marked the state as ready, so this offer is
  // told to emit at once and is not queued.
  EXPECT_EQ(pa::offer_pending_open(state, {}), pa::OpenCompareOutcome::emitNow);

  // A second state is needed because the fixture's has been drained already and would answer
  // emitNow where this part needs queued.
  pa::AppState fresh;
  pa::CommandTable t2;
  pa::register_app_commands(t2);
  t2.set_state_provider([&] { return &fresh; });
  for (const char* l : {"/1", "/2", "/3"})
    EXPECT_EQ(pa::offer_pending_open(fresh, {SessionKind::folderCompare, l, "", {}, {}}), pa::OpenCompareOutcome::queued);
  auto r = t2.call_json("drain_pending_open_compares_cmd", "{}");
  // The queue comes back oldest first. An unset right path stays an empty string, while the base
  // and output paths that were not given become null.
  EXPECT_EQ(r.text, R"([{"kind":"folderCompare","leftPath":"/1","rightPath":"","basePath":null,"outputPath":null},)"
                    R"({"kind":"folderCompare","leftPath":"/2","rightPath":"","basePath":null,"outputPath":null},)"
                    R"({"kind":"folderCompare","leftPath":"/3","rightPath":"","basePath":null,"outputPath":null}])");
  // The switch to emitNow comes with the drain: the same state queued its offers just before.
  EXPECT_EQ(pa::offer_pending_open(fresh, {}), pa::OpenCompareOutcome::emitNow);
}

TEST(AppUrl, Checks) {
  const std::string long_ok = "https://e.com/" + std::string(2048 - 14, 'a');
  // Each row pairs a URL with the message it must fail with, or with an empty text if it must
  // pass. Some rows pin the order of the checks: blanks alone give the length error, so trimming
  // comes before measuring. Others pin how strict a check is: an upper-case scheme is refused, "ä"
  // is refused in the host but allowed in the path, and a port is allowed while a user name is
  // not.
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
      // The test must stop here if the URL was accepted, since reading the error of a successful
      // result is undefined.
      ASSERT_FALSE(r) << url;
      EXPECT_EQ(r.error(), err) << url;
    }
  }
  // A successful check returns the trimmed URL, so callers should go on with the result and not
  // with their input.
  EXPECT_EQ(*pa::check_external_url("  https://example.com/x  "), "https://example.com/x");
}

TEST(AppSnippets, RowsQuoteTheExecutable) {
  auto rows = pa::ide_integration_snippets("/opt/Paravonix/paravonix");
  // Stops the test on a wrong count, because the lines below index rows up to 3.
  ASSERT_EQ(rows.size(), 4u);
  // Placeholders and quoting differ from row to row. This one quotes the path and uses "$1" and
  // "$2", row 1 leaves the path bare on a Program line of its own, and row 2 has four named
  // placeholders for a merge.
  EXPECT_EQ(rows[0].diffCommand, "\"/opt/Paravonix/paravonix\" \"$1\" \"$2\"");
  EXPECT_EQ(rows[1].diffCommand, "Program: /opt/Paravonix/paravonix\nParameters: %1 %2");
  EXPECT_EQ(rows[2].mergeCommand, "\"/opt/Paravonix/paravonix\" %mine %theirs %base %merged");
  EXPECT_EQ(rows[3].diffCommand, "svn diff --diff-cmd \"/opt/Paravonix/paravonix\"");
  EXPECT_EQ(rows[3].notesZh,
            "TortoiseSVN 在 Settings → External Programs → Diff Viewer / Merge Tool 选 External 填入参数；命令行 SVN 使用 --diff-cmd。");
}

// Every command that has landed is registered under its table name with its mode and state flag.
TEST(AppCommandTable, RegisteredCommandsFollowTheTable) {
  enum M { I, T };
  struct Row {
    const char* name;
    M mode;
    bool state;
  };
  // The check runs from the registered commands to this table, not the other way round: a
  // registered command without a row fails, while a row without a registered command goes
  // unnoticed. A new command needs a row here, a new count below and, if it writes files, an entry
  // in the set of writers.
  static const Row kTable[] = {
      {"get_app_info_cmd", I, true}, {"get_cli_launch_args_cmd", I, true}, {"drain_pending_open_compares_cmd", I, true},
      {"open_external_url_cmd", I, false}, {"get_ide_integration_snippets_cmd", I, false},
      {"load_session_store_cmd", I, true}, {"upsert_session_cmd", I, true}, {"delete_session_cmd", I, true},
      {"record_recent_cmd", I, true}, {"delete_recent_cmd", I, true}, {"clear_recents_cmd", I, true},
      {"save_preferences_cmd", I, true}, {"upsert_filter_preset_cmd", I, true}, {"delete_filter_preset_cmd", I, true},
      {"get_enterprise_policy_cmd", I, true}, {"get_audit_log_cmd", I, true}, {"verify_audit_log_cmd", I, true},
      {"export_diagnostics_cmd", T, true}, {"import_external_config_cmd", T, true}, {"ensure_demo_workspace_cmd", T, true},
      {"read_text_file_cmd", T, true}, {"read_archive_text_entry_cmd", T, true}, {"save_text_file_cmd", T, true},
      {"read_large_text_window_cmd", T, false}, {"find_next_large_text_diff_window_cmd", T, false},
      {"detect_session_kind_cmd", T, false}, {"diff_texts_cmd", T, false}, {"merge_three_way_cmd", T, false},
      {"parse_unified_patch_cmd", T, false}, {"apply_unified_patch_cmd", T, false}, {"export_unified_patch_cmd", T, false},
      {"save_unified_patch_cmd", T, true},
      {"format_structured_text_cmd", T, false}, {"compare_folders_cmd", T, true}, {"compare_folders_three_way_cmd", T, true},
      {"find_duplicate_files_cmd", T, false}, {"save_folder_snapshot_cmd", T, false}, {"compute_file_checksums_cmd", T, false},
      {"plan_folder_sync_cmd", T, false}, {"execute_folder_sync_cmd", T, true}, {"execute_folder_merge_cmd", T, true},
      {"copy_path_cmd", T, true}, {"delete_path_cmd", T, true}, {"touch_path_cmd", T, true}, {"create_dir_path_cmd", T, true},
      {"rename_path_cmd", T, true}, {"write_binary_file_cmd", T, true}, {"list_path_completions_cmd", T, false},
      {"watch_active_paths_cmd", T, true}, {"compare_table_files_cmd", T, false}, {"compare_table_texts_cmd", T, false},
      {"save_table_cell_edits_cmd", T, true}, {"read_hex_page_cmd", T, false}, {"read_hex_dual_slice_cmd", T, false},
      {"scan_hex_diff_cmd", T, false}, {"scan_hex_aligned_cmd", T, false}, {"find_next_hex_diff_cmd", T, false},
      {"find_hex_pattern_cmd", T, false}, {"patch_hex_file_cmd", T, true}, {"compare_images_cmd", T, false},
      {"compare_image_metadata_cmd", T, false}, {"inspect_git_repo_cmd", T, false}, {"compare_git_refs_cmd", T, false},
      {"compare_git_commit_cmd", T, false}, {"compare_git_refs_merge_base_cmd", T, false}, {"find_git_merge_base_cmd", T, false},
      {"read_git_file_content_cmd", T, false}, {"get_git_file_history_cmd", T, false}, {"get_git_file_blame_cmd", T, false},
      {"read_git_conflict_stages_cmd", T, false}, {"checkout_git_file_cmd", T, true}, {"stage_git_file_cmd", T, false},
      {"unstage_git_file_cmd", T, false}, {"search_git_commits_cmd", T, false}, {"get_git_status_entries_cmd", T, false},
      {"export_git_diff_patch_cmd", T, false}, {"save_git_diff_patch_cmd", T, true}, {"list_remote_profiles_cmd", T, true}, {"save_remote_profile_cmd", T, true},
      {"delete_remote_profile_cmd", T, true}, {"test_remote_profile_cmd", T, true}, {"export_text_diff_html_cmd", T, true},
      {"export_folder_diff_html_cmd", T, true}, {"export_folder_diff_csv_cmd", T, false}, {"export_table_diff_html_cmd", T, true},
      {"export_git_diff_html_cmd", T, true}, {"write_report_file_cmd", T, true}, {"register_shell_integration_cmd", T, false},
      {"unregister_shell_integration_cmd", T, false}, {"get_shell_integration_status_cmd", T, false},
      {"reveal_in_explorer_cmd", T, false}, {"pick_file_cmd", T, true}, {"pick_folder_cmd", T, true},
      {"save_file_dialog_cmd", T, true}, {"read_clipboard_text_cmd", T, true}, {"write_clipboard_text_cmd", T, true},
      {"configure_git_external_tool_cmd", T, false}, {"get_kivo_account_cmd", T, true}, {"login_kivo_account_cmd", T, true},
      {"register_kivo_account_cmd", T, true}, {"logout_kivo_account_cmd", T, true}, {"delete_kivo_account_cmd", T, true},
      {"submit_app_feedback_cmd", T, true}, {"list_my_feedbacks_cmd", T, true}, {"mark_feedback_read_cmd", T, true},
      {"check_for_update_cmd", T, true},
      // The one-click install on Linux: downloads the offered package and shows it in the file manager.
      {"download_update_cmd", T, true},
  };
  // Makes adding or dropping a row a deliberate step, since the build fails until the number is
  // changed with it.
  static_assert(std::size(kTable) == 107);
  // The commands that write files (the user's or our own state): refused once the end has begun, waited for.
  static const std::set<std::string> kWriters = {
      "upsert_session_cmd", "delete_session_cmd", "record_recent_cmd", "delete_recent_cmd", "clear_recents_cmd",
      "save_preferences_cmd", "upsert_filter_preset_cmd", "delete_filter_preset_cmd", "export_diagnostics_cmd",
      "import_external_config_cmd", "ensure_demo_workspace_cmd", "save_text_file_cmd", "save_unified_patch_cmd",
      "save_folder_snapshot_cmd", "execute_folder_sync_cmd", "execute_folder_merge_cmd", "copy_path_cmd",
      "delete_path_cmd", "touch_path_cmd", "create_dir_path_cmd", "rename_path_cmd", "write_binary_file_cmd",
      "save_table_cell_edits_cmd", "patch_hex_file_cmd", "checkout_git_file_cmd", "stage_git_file_cmd",
      "unstage_git_file_cmd", "save_git_diff_patch_cmd", "save_remote_profile_cmd", "delete_remote_profile_cmd",
      "write_report_file_cmd", "register_shell_integration_cmd", "unregister_shell_integration_cmd",
      "configure_git_external_tool_cmd", "login_kivo_account_cmd", "register_kivo_account_cmd",
      "logout_kivo_account_cmd", "delete_kivo_account_cmd", "submit_app_feedback_cmd", "mark_feedback_read_cmd",
      "download_update_cmd"};
  pa::CommandTable table;
  pa::register_all_commands(table);
  const auto names = table.names();
  // Keeps the loop from passing on an empty table, where it would check nothing.
  EXPECT_GE(names.size(), 5u);
  for (const auto& name : names) {
    const Row* row = nullptr;
    for (const auto& r : kTable)
      if (name == r.name) row = &r;
    // Has to stop the test, because the row is dereferenced below. The message names the command
    // that lacks a row.
    ASSERT_NE(row, nullptr) << name << " is not a command of the table";
    const auto* e = table.find(name);
    EXPECT_EQ(e->mode, row->mode == I ? pa::CommandMode::inline_mode : pa::CommandMode::task) << name;
    EXPECT_EQ(e->takes_state, row->state) << name;
    // Works in both directions: a writer must carry the flag and any other command must not. The
    // flag is independent of the other two columns. For example, upsert_session_cmd writes
    // although it runs inline, save_folder_snapshot_cmd writes without taking state, and
    // write_clipboard_text_cmd takes state but is not a writer.
    EXPECT_EQ(e->writes, kWriters.contains(name)) << name;
  }
}
