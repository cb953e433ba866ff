// The online account, feedback and update commands. Bodies copy the workspace facts of AppState and run on
// the worker pool (the vault and the network block).
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "account/account.hpp"
#include "commands/registry.hpp"
#include "commands/shell_commands.hpp"
#include "paravonix/app/own_writes.hpp"
#include "updater/updater.hpp"

namespace paravonix::app {

namespace {

// Gives the policy's endpoint only when it holds something other than blanks. An unset or blank
// policy value yields nullopt, so it does not displace the endpoint sent by the page.
std::optional<std::string> policy_endpoint(const AppState& s) {
  if (s.policy.updateEndpointUrl && !core::is_unicode_blank(*s.policy.updateEndpointUrl)) return s.policy.updateEndpointUrl;
  return std::nullopt;
}

// The policy's endpoint may be plain http; one from the interface must be https.
std::optional<std::string> effective_endpoint(const AppState& s, const std::optional<std::string>& from_page) {
  // The policy's endpoint is tried first and returned without a look at its scheme, so while one
  // is set the page's value is never considered.
  if (auto p = policy_endpoint(s)) return p;
  if (from_page && std::string(core::trim_unicode_space(*from_page)).starts_with("https://")) return from_page;
  // Reached both when the page sent nothing and when its value lacks the https prefix: the two
  // cases look the same to the caller, and neither is an error here.
  return std::nullopt;
}

constexpr const char* kUpdatesDisabled = "企业策略已禁用更新检查 / Update checks are disabled by enterprise policy";

}  // namespace

// Adds each command with its argument names and its body. The names in braces stand in the same
// order as the body's parameters after AppState, so the two lists must change together: account
// and password are both strings, and the compiler would not notice them swapped.
void register_account_commands(CommandTable& table) {
  table.add(
      "get_kivo_account_cmd", CommandMode::task, {},
      [](AppState& s) -> std::expected<AccountPublicView, std::string> {
        auto loaded = load_account_session(s.workspace_dir, s.portable);
        // A session that fails to load is answered with the view of no account and the keyring
        // mode, not with an error, so this body itself never returns one.
        if (!loaded) return account_public_view(std::nullopt, SecretStorageMode::osKeyring);
        return account_public_view(loaded->account, loaded->mode);
      },
      "读取账号状态失败: {0} / Could not read the account status: {0}");
  table.add(
      "login_kivo_account_cmd", CommandMode::task, CommandWrites::files, {"account", "password"},
      [](AppState& s, std::string account, std::string password) {
        return login_account(s.workspace_dir, s.portable, account, password);
      },
      "登录线程异常: {0} / Sign-in worker failed: {0}");
  table.add(
      "register_kivo_account_cmd", CommandMode::task, CommandWrites::files, {"username", "password", "email"},
      [](AppState& s, std::string username, std::string password, std::string email) {
        return register_account(s.workspace_dir, s.portable, username, password, email);
      },
      "注册线程异常: {0} / Registration worker failed: {0}");
  table.add(
      "logout_kivo_account_cmd", CommandMode::task, CommandWrites::files, {},
      [](AppState& s) -> std::expected<std::monostate, std::string> {
        delete_account_session(s.workspace_dir, s.portable);
        return std::monostate{};
      },
      "退出登录失败: {0} / Sign-out failed: {0}");
  table.add(
      "delete_kivo_account_cmd", CommandMode::task, CommandWrites::files, {"password"},
      [](AppState& s, std::string password) { return delete_account(s.workspace_dir, s.portable, password); },
      "注销线程异常: {0} / Account deletion worker failed: {0}");

  table.add(
      "submit_app_feedback_cmd", CommandMode::task, CommandWrites::files, {"input"},
      [](AppState& s, FeedbackSubmitInput input) -> std::expected<core::json::Value, std::string> {
        return submit_feedback(s.workspace_dir, s.portable, input);
      },
      "提交反馈异常: {0} / Feedback submission failed: {0}");
  table.add(
      "list_my_feedbacks_cmd", CommandMode::task, {},
      [](AppState& s) -> std::expected<core::json::Value, std::string> {
        return list_my_feedbacks(s.workspace_dir, s.portable);
      },
      "查询反馈列表异常: {0} / Could not list your feedback: {0}");
  table.add(
      "mark_feedback_read_cmd", CommandMode::task, CommandWrites::files, {"feedbackId", "all"},
      [](AppState& s, std::optional<std::int64_t> id, std::optional<bool> all) -> std::expected<std::monostate, std::string> {
        // A missing "all" counts as false, while a missing id is passed on as missing.
        auto r = mark_feedback_read(s.workspace_dir, s.portable, id, all.value_or(false));
        if (!r) return std::unexpected(r.error());
        return std::monostate{};
      },
      "标记已读异常: {0} / Could not mark the feedback as read: {0}");

  table.add(
      "check_for_update_cmd", CommandMode::task, {"channel", "customEndpoint"},
      [](AppState& s, std::optional<std::string> channel,
         std::optional<std::string> custom) -> std::expected<UpdateCheckResult, std::string> {
        // Tested before the endpoint is worked out, so a policy that disables updates wins over
        // any endpoint, its own included.
        if (s.policy.disableUpdateChecks) return std::unexpected(std::string(kUpdatesDisabled));
        return check_for_update(channel.value_or("stable"), effective_endpoint(s, custom),
                                running_as_portable(s.portable));
      },
      "检查更新线程异常：{0} / Update check worker failed: {0}");
  table.add(
      "download_update_cmd", CommandMode::task, CommandWrites::files, {"channel", "customEndpoint"},
      [](AppState& s, std::optional<std::string> channel,
         std::optional<std::string> custom) -> std::expected<UpdateDownloadOutcome, std::string> {
        // The download is a command of its own and can be called without a check before it, so it
        // tests the policy again.
        if (s.policy.disableUpdateChecks) return std::unexpected(std::string(kUpdatesDisabled));
        bool portable = running_as_portable(s.portable);
        // Progress reaches the page once per whole percent (per MiB when the length is unknown): a bounded
        // number of events however small the pieces are.
        auto emit = s.file_watch ? s.file_watch->emit : nullptr;
        // A start value no real step can equal: percentages stop at 100 and a count shifted right
        // by 20 bits stays below 2^44. The first call therefore always emits, even at 0 bytes.
        std::uint64_t last_step = UINT64_MAX;
        DownloadProgress progress;
        // Without a file watch there is no emitter, and progress stays empty. The callback holds
        // last_step by reference, so it must not be called once this body has returned.
        if (emit)
          progress = [emit, &last_step](std::uint64_t done, std::optional<std::uint64_t> total) {
            // With a total of 2,000,000 bytes, 1,010,000 and 1,019,999 done both give step 50, so
            // the second sends nothing. The cap holds the step at 100 if more arrives than
            // announced. A total of zero takes the MiB branch too, which avoids dividing by it.
            const std::uint64_t step = total && *total > 0 ? std::min<std::uint64_t>(100, done * 100 / *total) : done >> 20;
            if (step == last_step) return;
            last_step = step;
            // The event carries the raw byte counts, not the step; an unknown length is sent as
            // null.
            emit(kUpdateProgressEvent, "{\"downloaded\":" + std::to_string(done) +
                                           ",\"total\":" + (total ? std::to_string(*total) : std::string("null")) + "}");
          };
        auto out = download_update(channel.value_or("stable"), effective_endpoint(s, custom), portable,
                                   xdg_downloads_dir(), progress);
        // Only an outcome marked installed is shown. A path that fails the check, or a file
        // manager that fails to open, leaves the outcome returned below unchanged.
        if (out.installed) {
          // Shown, never run: the user installs the package.
          if (auto t = check_reveal_path(out.path)) (void)reveal_in_file_manager(*t);
        }
        return out;
      },
      "下载更新异常: {0} / Update download failed: {0}");
}

}  // namespace paravonix::app
