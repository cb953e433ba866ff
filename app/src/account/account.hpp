/*
 * Separates what is kept from what is shown: StoredAccount holds the tokens and goes to the vault
 * as JSON, while AccountPublicView carries the profile without them. Service replies arrive as
 * AccountAnswer, and the command functions reduce them to a view, a JSON value or a message. The
 * workspace path and portable flag taken by the session functions are handed on to the vault.
 * Where a function returns std::expected with a string, the error is text meant for display.
 */
#pragma once
// The online account: the service client, the session kept in the vault, its refresh, the PKCE sign-in, and
// the feedback requests that ride on the same session.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "account/service_http.hpp"
#include "paravonix/app/credential_vault.hpp"
#include "paravonix/core/json.hpp"

namespace paravonix::app {

namespace pj = core::json;

// Holds live tokens, so it should not be passed to the interface; account_public_view makes the
// version for that.
struct StoredAccount {
  std::string sub;
  std::string name;
  std::string email;
  std::string role;
  // An empty value reads as signed out in account_public_view and forces a refresh in
  // ensure_fresh_account_session.
  std::string accessToken;
  // When empty, the session cannot be renewed and ends with its access token.
  std::string refreshToken;
  // An absolute time in Unix seconds, not a lifetime. The default 0 lies in the past, so an
  // unfilled record counts as expired.
  std::uint64_t expiresAt = 0;
};
PARAVONIX_RECORD(StoredAccount, PV_FIELD(sub, pj::req), PV_FIELD(name, pj::req), PV_FIELD(email, pj::req),
                 PV_FIELD(role, pj::req), PV_FIELD(accessToken, pj::req), PV_FIELD(refreshToken, pj::req),
                 PV_FIELD(expiresAt, pj::req));

// A default-made object already describes the signed-out state, so callers need no separate form
// for it.
struct AccountPublicView {
  bool loggedIn = false;
  std::string sub;
  std::string name;
  std::string email;
  std::string role;
  // Replaced by the name of the vault's storage mode only when someone is signed in.
  std::string storageMode = "none";
};
PARAVONIX_RECORD(AccountPublicView, PV_FIELD(loggedIn, pj::req), PV_FIELD(sub, pj::req), PV_FIELD(name, pj::req),
                 PV_FIELD(email, pj::req), PV_FIELD(role, pj::req), PV_FIELD(storageMode, pj::req));

// Stands for any HTTP answer, refusals included. The body is a JSON value in all cases; text that
// does not parse is held under "raw".
struct AccountAnswer {
  std::uint16_t status = 0;
  pj::Value body;
};

// Pairs the session with the place it was kept, which account_public_view needs for its
// storageMode.
struct LoadedAccount {
  StoredAccount account;
  SecretStorageMode mode = SecretStorageMode::osKeyring;
};

// Sent with the authorize, credential, token and refresh requests alike, so one sign-in stays
// bound to one client.
inline constexpr const char* kAccountClientId = "paravonix-desktop";
// Together with kAccountVaultEntry this forms the key of the saved session. Changing either means
// existing entries are no longer found and users must sign in again.
inline constexpr const char* kAccountVaultService = "invalid.paravonix.app.velta";
inline constexpr const char* kAccountVaultEntry = "session_v1";
// Used as a value to send and compare: sign_in_with_pkce reads the callback address out of the
// service's JSON answer and opens no listener on this port.
inline constexpr const char* kRedirectAddress = "http://127.0.0.1:41890/callback";
// The form with spaces goes into the JSON body; the authorize address carries the same list joined
// by "+".
inline constexpr const char* kAccountScope = "openid profile email offline_access";

namespace account_messages {
// Each language half has its own placeholder, so the reason must be passed twice to fill_template.
// The same holds for kUnreachable.
inline constexpr const char* kNetwork = "网络连接失败: {} / Network connection failed: {}";
inline constexpr const char* kSignInFirst = "请先登录 Kivo 通行证账号 / Please sign in to your Kivo Velta account first";
// Given when no refresh token is held; kInvalidated instead follows a refresh the service refused
// with 400 or 401, after the session was deleted.
inline constexpr const char* kExpired = "登录会话已过期，请重新登录 Kivo 账号 / Session expired; please sign in again";
inline constexpr const char* kInvalidated = "登录会话已失效，请重新登录 Kivo 账号 / Session invalidated; please sign in again";
inline constexpr const char* kUnreachable = "无法连接 Kivo 认证中心: {} / Unable to reach Kivo auth server: {}";
inline constexpr const char* kNoCsrf = "未能获取认证会话令牌，请稍后重试 / Failed to obtain auth session token; please retry";
// Means the answer had no redirect address at all, whereas kNoCode means there was one without a
// usable code.
inline constexpr const char* kNoRedirect = "认证服务未返回授权码 / Auth server did not return an authorization code";
// A fallback: the service's own message is shown when it sends one. The refusal texts for deletion
// and feedback work the same way.
inline constexpr const char* kAuthFailed = "认证失败，请核对账号信息 / Authentication failed; check your credentials";
inline constexpr const char* kNoCode = "回调地址缺少授权码 / Authorization code missing from callback URL";
inline constexpr const char* kCallbackCheck = "认证回调校验失败，请重试 / Sign-in callback check failed; please retry";
inline constexpr const char* kTokenFailed = "签发登录令牌失败 / Failed to issue sign-in token";
inline constexpr const char* kLoginEmpty = "请输入账号与密码 / Please enter both account and password";
inline constexpr const char* kRegisterShort =
    "用户名至少 3 位，密码至少 6 位 / Username must be at least 3 characters and password at least 6";
inline constexpr const char* kDeleteNoPassword = "请输入当前登录密码以确认注销 / Please enter your current password to confirm deletion";
inline constexpr const char* kDeleteRefused = "注销账号失败，请核对当前密码 / Account deletion failed; check your password";
inline constexpr const char* kDeleted = "账号已永久注销 / Account permanently deleted";
inline constexpr const char* kFeedbackShort = "反馈内容请至少填写 4 个字 / Please enter at least 4 characters of feedback";
inline constexpr const char* kFeedbackSubmitFailed = "提交反馈失败，请检查登录状态后重试 / Failed to submit feedback; please check sign-in and retry";
inline constexpr const char* kFeedbackListFailed = "查询反馈列表失败 / Failed to fetch feedback history";
inline constexpr const char* kFeedbackMarkFailed = "标记已读失败 / Failed to mark feedback as read";
}  // namespace account_messages

std::string account_base_address();
std::string feedback_base_address();
HttpAgent account_http_agent(unsigned redirects);
// POST/GET with a JSON body written compactly with sorted keys.
std::expected<AccountAnswer, std::string> account_post_json(const HttpAgent& agent, const std::string& url,
                                                            HttpHeaders headers, const pj::Value& body);
std::expected<AccountAnswer, std::string> account_get(const HttpAgent& agent, const std::string& url,
                                                     HttpHeaders headers);
std::expected<AccountAnswer, std::string> read_account_response(std::expected<HttpResponse, std::string> outcome);

std::uint64_t unix_now_secs();
std::filesystem::path legacy_account_file_path(const std::filesystem::path& workspace);
// More than a read: it can move a legacy session into the vault and remove the old file.
std::optional<LoadedAccount> load_account_session(const std::filesystem::path& workspace, bool portable);
std::expected<SecretStorageMode, std::string> save_account_session(const StoredAccount& account,
                                                                   const std::filesystem::path& workspace,
                                                                   bool portable);
void delete_account_session(const std::filesystem::path& workspace, bool portable);
// May block on a network request, or on another caller's refresh, so it does not belong on a
// thread that must stay responsive.
std::expected<StoredAccount, std::string> ensure_fresh_account_session(const std::filesystem::path& workspace,
                                                                       bool portable);
AccountPublicView account_public_view(const std::optional<StoredAccount>& account, SecretStorageMode mode);

// PKCE pieces (RFC 7636, S256).
std::string make_code_verifier();
std::string code_challenge_s256(std::string_view verifier);
std::string base64url_nopad(std::string_view bytes);
// Expects header names in lower case, as http_send delivers them.
std::optional<std::string> csrf_token_from_headers(const HttpHeaders& headers);
std::optional<std::string> code_from_redirect(std::string_view redirect_to);
// The redirect must come back to our address and carry the state we sent.
bool callback_matches(std::string_view redirect_to, std::string_view state);

// Does not check the credentials; login_account and register_account do that and supply the
// matching fields.
std::expected<AccountPublicView, std::string> sign_in_with_pkce(const std::filesystem::path& workspace,
                                                                bool portable, bool register_flag,
                                                                pj::Value credentials);

// Account commands' bodies.
std::expected<AccountPublicView, std::string> login_account(const std::filesystem::path& ws, bool portable,
                                                            const std::string& account, const std::string& password);
std::expected<AccountPublicView, std::string> register_account(const std::filesystem::path& ws, bool portable,
                                                               const std::string& username,
                                                               const std::string& password, const std::string& email);
// On success the string is a message to show: the service's own, or kDeleted.
std::expected<std::string, std::string> delete_account(const std::filesystem::path& ws, bool portable,
                                                       const std::string& password);

// Feedback.
struct FeedbackSubmitInput {
  std::string category;
  // Any value is accepted here; feedback_submit_body brings it into range.
  std::uint8_t rating = 0;
  std::string title;
  std::string content;
  std::string contact;
  bool includeDiagnostics = false;
  // Sent unchanged in place of the built-in description, and looked at only when
  // includeDiagnostics is set.
  std::optional<pj::Value> diagnosticsSummary;
};
PARAVONIX_RECORD(FeedbackSubmitInput, PV_FIELD(category, pj::req), PV_FIELD(rating, pj::req),
                 PV_FIELD(title, pj::req), PV_FIELD(content, pj::req), PV_FIELD(contact, pj::req),
                 PV_FIELD(includeDiagnostics, pj::req), PV_FIELD(diagnosticsSummary, pj::skip));

pj::Value feedback_submit_body(const FeedbackSubmitInput& in);
// Returns the service's whole answer, unlike list_my_feedbacks, which returns only its data part.
std::expected<pj::Value, std::string> submit_feedback(const std::filesystem::path& ws, bool portable,
                                                      const FeedbackSubmitInput& in);
std::expected<pj::Value, std::string> list_my_feedbacks(const std::filesystem::path& ws, bool portable);
std::expected<void, std::string> mark_feedback_read(const std::filesystem::path& ws, bool portable,
                                                    std::optional<std::int64_t> id, bool all);

}  // namespace paravonix::app
