/*
 * Signs users in, keeps their session in the credential vault and makes the account and feedback
 * requests that need it. Requests leave through account_post_json or account_get, pass through
 * http_send, and come back through read_account_response as a status plus JSON, which each caller
 * judges for itself. Calls on behalf of a signed-in user first go through
 * ensure_fresh_account_session, which reloads the session, renews it when it is close to expiry
 * and saves the result. Failures travel back as display text in std::expected.
 */
#include "account/account.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

#include "paravonix/app/command_table.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/session_store.hpp"

namespace paravonix::app {

namespace am = account_messages;
namespace fs = std::filesystem;

namespace {

// Reported in the User-Agent, in the feedback body and in the built-in diagnostics, so the service
// sees the same version in all three.
constexpr const char* kProgramVersion = "1.5.0";

std::string net_error(const std::string& why) { return fill_template(am::kNetwork, {why, why}); }

// Accepts a non-negative integer whether the JSON value holds it as signed or unsigned. A missing,
// negative, fractional or text lifetime falls back to 900 seconds.
std::uint64_t lifetime_of(const pj::Value& body) {
  if (body.is_object()) {
    auto it = body.find("expires_in");
    if (it != body.end() && (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0)))
      return it->get<std::uint64_t>();
  }
  return 900;
}

// Saturates instead of wrapping. With now = 1000 and the largest lifetime, a plain sum would wrap
// to 999, a moment already past, and the new token would count as expired at once.
std::uint64_t expiry_after(std::uint64_t lifetime) {
  std::uint64_t now = unix_now_secs();
  if (lifetime > std::numeric_limits<std::uint64_t>::max() - now) return std::numeric_limits<std::uint64_t>::max();
  return now + lifetime;
}

// The result points into v, so it is valid only while v lives unchanged. A non-object yields null,
// which lets callers probe any parsed answer without checking its shape first.
const pj::Value* member(const pj::Value& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// Nothing is converted: a number or null under the key counts as absent, so the callers' value_or
// defaults apply to it too.
std::optional<std::string> string_member(const pj::Value& v, const char* key) {
  auto* m = member(v, key);
  if (m && m->is_string()) return m->get<std::string>();
  return std::nullopt;
}

// Success mark of the sign-in and account deletion answers: the integer 0. The text "0" does not
// pass.
bool code_is_int_zero(const pj::Value& v) {
  auto* m = member(v, "code");
  return m && m->is_number_integer() && m->get<std::int64_t>() == 0;
}

// Success mark of the feedback answers, which differs from code_is_int_zero: the text "00000" is
// required and a numeric 0 fails.
bool code_is_ok_text(const pj::Value& v) {
  auto* m = member(v, "code");
  return m && m->is_string() && m->get<std::string>() == "00000";
}

// Turns a parse failure into nullopt, so load_account_session can treat a damaged entry like a
// missing one.
std::optional<StoredAccount> parse_stored(std::string_view text) {
  auto r = pj::from_json_text<StoredAccount>(text);
  if (!r) return std::nullopt;
  return *r;
}

// Refresh tokens rotate: two refreshes racing with one token would end the session.
std::mutex g_refresh_mutex;

std::string trimmed(std::string_view s) { return std::string(core::trim_unicode_space(s)); }

HttpHeaders bearer(const StoredAccount& a) { return {{"Authorization", "Bearer " + a.accessToken}}; }

}  // namespace

// Built from the current origins on each call, so an origin replaced by the test hook is used by
// requests made afterwards.
std::string account_base_address() { return service_origins().account + "/auth"; }
std::string feedback_base_address() { return service_origins().service + "/api/v1/inquiry/feedback"; }

// With redirects at 0, http_send hands a 3xx back as an ordinary answer; the sign-in, token and
// deletion requests rely on that, while feedback passes 3. Only connecting and stalling are
// limited here.
HttpAgent account_http_agent(unsigned redirects) {
  HttpAgent a;
  a.userAgent = std::string("Paravonix/") + kProgramVersion;
  a.connectTimeoutSecs = 10;
  a.stallTimeoutSecs = 20;
  a.redirects = redirects;
  return a;
}

// Only a failed exchange is an error here. A 404 or 500 comes back as a normal AccountAnswer, so
// callers must check the status themselves.
std::expected<AccountAnswer, std::string> read_account_response(std::expected<HttpResponse, std::string> outcome) {
  if (!outcome) return std::unexpected(net_error(outcome.error()));
  AccountAnswer a;
  a.status = outcome->status;
  // When the body broke off, the text is left empty but the status is kept, so a caller can still
  // tell a refusal from a success.
  std::string text = outcome->bodyError.empty() ? core::decode_without_bom(core::utf8_encoding(), outcome->body) : "";
  // The false argument turns parse exceptions off; malformed text gives a discarded value instead.
  pj::Value parsed = pj::Value::parse(text, nullptr, false);
  // Wrapping the text in an object keeps later member lookups working: they find no "code" or
  // "message" and the caller's default text is used.
  if (parsed.is_discarded()) a.body = pj::Value{{"raw", text}};
  else a.body = std::move(parsed);
  return a;
}

std::expected<AccountAnswer, std::string> account_post_json(const HttpAgent& agent, const std::string& url,
                                                            HttpHeaders headers, const pj::Value& body) {
  std::string text;
  try {
    // The replace handler swaps invalid UTF-8 for the replacement character; the default handler
    // would throw on text pasted with broken bytes.
    text = body.dump(-1, ' ', false, pj::Value::error_handler_t::replace);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  headers.emplace_back("Content-Type", "application/json");
  return read_account_response(http_send(agent, "POST", url, std::move(headers), std::move(text)));
}

std::expected<AccountAnswer, std::string> account_get(const HttpAgent& agent, const std::string& url,
                                                     HttpHeaders headers) {
  return read_account_response(http_send(agent, "GET", url, std::move(headers), std::nullopt));
}

// A clock set before 1970 gives 0; casting the negative count would produce an enormous time and
// make stored tokens look expired.
std::uint64_t unix_now_secs() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

fs::path legacy_account_file_path(const fs::path& workspace) { return workspace / "kivo_account.json"; }

// The vault comes first and the legacy file is a fallback, tried when the vault has no entry or
// one that does not parse. Nullopt means that neither source gave a usable session.
std::optional<LoadedAccount> load_account_session(const fs::path& workspace, bool portable) {
  auto legacy = legacy_account_file_path(workspace);
  if (auto s = get_credential_secret(kAccountVaultService, kAccountVaultEntry, workspace, portable)) {
    if (auto acc = parse_stored(s->secret)) {
      // The vault copy has proved readable, so the older file with its tokens need not stay on
      // disk.
      wipe_and_remove_file(legacy);
      return LoadedAccount{std::move(*acc), s->mode};
    }
  }
  std::error_code ec;
  // The error_code overload keeps file system trouble from throwing; a missing path or a directory
  // ends here as not signed in.
  if (!fs::is_regular_file(legacy, ec)) return std::nullopt;
  std::ifstream in(legacy, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::nullopt;
  auto acc = parse_stored(ss.str());
  if (!acc) return std::nullopt;
  SecretStorageMode mode = portable ? SecretStorageMode::memoryPortable : SecretStorageMode::encryptedFallback;
  if (auto saved = save_account_session(*acc, workspace, portable)) mode = *saved;
  wipe_and_remove_file(legacy);
  return LoadedAccount{std::move(*acc), mode};
}

// The legacy file is removed only after the vault has accepted the session; a failed store returns
// before touching it. The result is the storage mode the vault reported.
std::expected<SecretStorageMode, std::string> save_account_session(const StoredAccount& account,
                                                                   const fs::path& workspace, bool portable) {
  auto r = store_credential_secret(kAccountVaultService, kAccountVaultEntry, pj::to_json(account), workspace, portable);
  if (!r) return std::unexpected(r.error());
  wipe_and_remove_file(legacy_account_file_path(workspace));
  return *r;
}

// Both places must be cleared. If the legacy file stayed, the next load_account_session would fall
// back to it and bring the session back.
void delete_account_session(const fs::path& workspace, bool portable) {
  delete_credential_secret(kAccountVaultService, kAccountVaultEntry, workspace, portable);
  wipe_and_remove_file(legacy_account_file_path(workspace));
}

// Gives back a session whose access token is usable now, refreshing it if needed. The lock covers
// load, request and save, so a second caller waits out the first one's network exchange and then
// loads the tokens it saved.
std::expected<StoredAccount, std::string> ensure_fresh_account_session(const fs::path& workspace, bool portable) {
  std::lock_guard serial(g_refresh_mutex);
  auto loaded = load_account_session(workspace, portable);
  if (!loaded) return std::unexpected(std::string(am::kSignInFirst));
  StoredAccount acc = std::move(loaded->account);
  // Renewal starts 60 seconds early so the token does not run out during the request it is meant
  // for. With expiresAt = 1000, a call at 939 reuses the token and a call at 940 refreshes it.
  if (unix_now_secs() + 60 < acc.expiresAt && !acc.accessToken.empty()) return acc;
  // Without a refresh token there is nothing to send. The stored session is left in place and only
  // the message asks for a new sign-in.
  if (acc.refreshToken.empty()) return std::unexpected(std::string(am::kExpired));
  // Redirects stay off so the refresh token is not posted again to another address; a 3xx then
  // falls under the non-200 handling.
  auto agent = account_http_agent(0);
  pj::Value body = {{"client_id", kAccountClientId}, {"grant_type", "refresh_token"}, {"refresh_token", acc.refreshToken}};
  auto ans = account_post_json(agent, account_base_address() + "/token", {}, body);
  if (!ans) return std::unexpected(ans.error());
  if (ans->status != 200) {
    // Only a refusal of the grant ends the session; an overloaded or failing service does not.
    if (ans->status == 400 || ans->status == 401) {
      // Removing the refused session makes the next call report that sign-in is needed instead of
      // repeating the same refusal.
      delete_account_session(workspace, portable);
      return std::unexpected(std::string(am::kInvalidated));
    }
    return std::unexpected(net_error("HTTP " + std::to_string(ans->status)));
  }
  auto access = string_member(ans->body, "access_token");
  // A 200 without a token would otherwise mark the expired one fresh.
  if (!access || access->empty()) return std::unexpected(net_error("token answer without an access token"));
  acc.accessToken = *access;
  // The service may leave the refresh token out of its answer; the one already held then stays in
  // use.
  if (auto refresh = string_member(ans->body, "refresh_token")) acc.refreshToken = *refresh;
  acc.expiresAt = expiry_after(lifetime_of(ans->body));
  // Saving happens under the lock, so the next waiting caller reads the rotated refresh token and
  // not the spent one.
  auto saved = save_account_session(acc, workspace, portable);
  if (!saved) return std::unexpected(saved.error());
  return acc;
}

// Tokens are left out by design of the result type. No account, or one with an empty access token,
// gives the default view: not logged in, storage mode "none".
AccountPublicView account_public_view(const std::optional<StoredAccount>& account, SecretStorageMode mode) {
  AccountPublicView v;
  if (account && !account->accessToken.empty()) {
    v.loggedIn = true;
    v.sub = account->sub;
    v.name = account->name;
    v.email = account->email;
    v.role = account->role;
    v.storageMode = std::string(pj::enum_name(mode));
  }
  return v;
}

// ---------------------------------------------------------------------------------------------------------
// PKCE sign-in

std::string base64url_nopad(std::string_view bytes) {
  // The last two characters replace the + and / of plain base64, so the result can stand in a
  // query without escaping.
  static constexpr char tbl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  // The cast matters where char is signed: a byte such as 0xFF would otherwise extend to a
  // negative int and spill into the neighbouring bits.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes become four 6-bit indexes. "Man" is 0x4D616E, which splits into 19, 22, 5 and 46
    // and gives "TWFu".
    unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
    out += tbl[v & 63];
  }
  // A tail is filled with zero bits and gets no "=" padding: one byte gives two characters ("M"
  // becomes "TQ"), two bytes give three ("Ma" becomes "TWE"). A length divisible by three enters
  // neither branch.
  if (bytes.size() - i == 1) {
    unsigned v = b(i) << 16;
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
  } else if (bytes.size() - i == 2) {
    unsigned v = (b(i) << 16) | (b(i + 1) << 8);
    out += tbl[(v >> 18) & 63];
    out += tbl[(v >> 12) & 63];
    out += tbl[(v >> 6) & 63];
  }
  return out;
}

// Hashes the verifier's text as it stands. The 32 digest bytes make ten full groups and a tail of
// two, so the challenge is 43 characters long.
std::string code_challenge_s256(std::string_view verifier) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), md);
  // The explicit length is needed because a digest can contain zero bytes, at which a C string
  // would end.
  return base64url_nopad(std::string_view(reinterpret_cast<const char*>(md), sizeof md));
}

namespace {
std::string uuid_hex() {
  std::string u = core::new_uuid_text();
  std::erase(u, '-');
  return u;
}
}  // namespace

// Two UUIDs without dashes give 64 hex characters, cut to 52, which lies within the 43 to 128 that
// PKCE allows. Hex digits need no escaping.
std::string make_code_verifier() { return (uuid_hex() + uuid_hex()).substr(0, 52); }

// Returns the first non-empty token among the Set-Cookie headers. Names are compared exactly,
// which works because on_header stores them in lower case.
std::optional<std::string> csrf_token_from_headers(const HttpHeaders& headers) {
  static constexpr std::string_view kPrefix = "kivo_auth_csrf=";
  for (const auto& [name, value] : headers) {
    if (name != "set-cookie") continue;
    std::string_view rest = value;
    // Walks the pieces between semicolons, so "kivo_auth_csrf=abc; Path=/" yields "abc".
    while (true) {
      auto semi = rest.find(';');
      std::string part = trimmed(rest.substr(0, semi));
      if (part.starts_with(kPrefix)) {
        std::string token = trimmed(std::string_view(part).substr(kPrefix.size()));
        if (!token.empty()) return token;
        // An empty token gives up on this header only; the outer loop still looks at the following
        // ones.
        break;
      }
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  return std::nullopt;
}

namespace {
// The query pieces of an address (after the first "?", cut at "#"), each split at its first "=".
std::vector<std::pair<std::string, std::string>> query_pairs(std::string_view url, bool& has_query) {
  std::vector<std::pair<std::string, std::string>> out;
  auto q = url.find('?');
  has_query = q != std::string_view::npos;
  if (!has_query) return out;
  std::string_view rest = url.substr(q + 1);
  // Without a "#", find returns npos and substr keeps the whole text.
  rest = rest.substr(0, rest.find('#'));
  while (true) {
    auto amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    auto eq = piece.find('=');
    // A piece without "=" is dropped, and only the first "=" splits: "a=b=c" gives key "a" and
    // value "b=c".
    if (eq != std::string_view::npos) out.emplace_back(std::string(piece.substr(0, eq)), std::string(piece.substr(eq + 1)));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp + 1);
  }
  return out;
}
}  // namespace

// Empty values are passed over, so "code=&code=xyz" still yields "xyz". No query and no code look
// the same to the caller.
std::optional<std::string> code_from_redirect(std::string_view redirect_to) {
  bool has_query = false;
  for (auto& [k, v] : query_pairs(redirect_to, has_query))
    if (k == "code" && !v.empty()) return v;
  return std::nullopt;
}

bool callback_matches(std::string_view redirect_to, std::string_view state) {
  // Including the "?" makes the path match whole: an address ending in "/callback2?" is rejected
  // although it begins with the same text.
  std::string prefix = std::string(kRedirectAddress) + "?";
  if (!redirect_to.starts_with(prefix)) return false;
  bool has_query = false;
  for (auto& [k, v] : query_pairs(redirect_to, has_query))
    if (k == "state") return v == state;
  return false;
}

// Runs the whole sign-in or registration: authorize for the CSRF cookie, post the credentials,
// check the returned callback address, exchange its code for tokens, save them. Each step needs a
// value from the one before. The credentials are taken by value because protocol fields are added
// to them.
std::expected<AccountPublicView, std::string> sign_in_with_pkce(const fs::path& workspace, bool portable,
                                                                bool register_flag, pj::Value credentials) {
  // The verifier stays local until the token request; the earlier requests carry only its hash.
  std::string verifier = make_code_verifier();
  std::string challenge = code_challenge_s256(verifier);
  std::string state = uuid_hex();
  std::string base = account_base_address();
  // Redirects must stay off: http_send returns only the last answer's headers, so following a
  // redirect would lose a cookie set by the first one.
  auto agent = account_http_agent(0);
  // The redirect address and scope are written here already escaped, so a change to
  // kRedirectAddress or kAccountScope must be repeated in this text. The challenge and state
  // consist of characters that need no escaping.
  std::string authorize = base + "/authorize?client_id=" + kAccountClientId +
                          "&redirect_uri=http%3A%2F%2F127.0.0.1%3A41890%2Fcallback&response_type=code"
                          "&scope=openid+profile+email+offline_access&code_challenge=" +
                          challenge + "&code_challenge_method=S256&state=" + state + "&prompt=login";
  auto auth = http_send(agent, "GET", authorize, {}, std::nullopt);
  if (!auth) return std::unexpected(fill_template(am::kUnreachable, {auth.error(), auth.error()}));
  // A redirect counts as success at this step, since only the cookie in its headers is wanted.
  if (auth->status >= 400) {
    std::string why = "HTTP status " + std::to_string(auth->status) + " from " + base + "/authorize";
    return std::unexpected(fill_template(am::kUnreachable, {why, why}));
  }
  auto csrf = csrf_token_from_headers(auth->headers);
  if (!csrf) return std::unexpected(std::string(am::kNoCsrf));

  credentials["client_id"] = kAccountClientId;
  credentials["redirect_uri"] = kRedirectAddress;
  credentials["state"] = state;
  credentials["code_challenge"] = challenge;
  credentials["scope"] = kAccountScope;
  credentials["csrf_token"] = *csrf;
  // The CSRF token travels twice, in the body and as a cookie. The cookie is set by hand because
  // send_once opens a new handle for each request and remembers none.
  auto ans = account_post_json(agent, base + (register_flag ? "/register" : "/login"),
                               {{"Cookie", "kivo_auth_csrf=" + *csrf}}, credentials);
  if (!ans) return std::unexpected(ans.error());
  if (!(ans->status == 200 && code_is_int_zero(ans->body)))
    return std::unexpected(string_member(ans->body, "message").value_or(am::kAuthFailed));
  auto redirect_to = string_member(ans->body, "redirect_to");
  if (!redirect_to) return std::unexpected(std::string(am::kNoRedirect));
  auto code = code_from_redirect(*redirect_to);
  if (!code) return std::unexpected(std::string(am::kNoCode));
  // A callback for another address or another sign-in is not ours to redeem.
  if (!callback_matches(*redirect_to, state)) return std::unexpected(std::string(am::kCallbackCheck));

  // The verifier is first disclosed here, letting the service compare it with the challenge sent
  // earlier and tie the code to this sign-in.
  pj::Value token_body = {{"client_id", kAccountClientId}, {"code", *code}, {"code_verifier", verifier},
                          {"grant_type", "authorization_code"}, {"redirect_uri", kRedirectAddress}};
  auto tok = account_post_json(agent, base + "/token", {}, token_body);
  if (!tok) return std::unexpected(tok.error());
  if (tok->status != 200) {
    const pj::Value* m = member(tok->body, "error_description");
    // The "message" field is consulted only when "error_description" is absent; a value that is
    // not text leads to the general failure message.
    if (!m) m = member(tok->body, "message");
    if (m && m->is_string()) return std::unexpected(m->get<std::string>());
    return std::unexpected(std::string(am::kTokenFailed));
  }
  const pj::Value& t = tok->body;
  // An answer without user details still signs in: the lookups below find nothing, leaving the
  // profile texts empty and the role "USER".
  pj::Value user = pj::Value::object();
  if (auto* u = member(t, "user")) user = *u;
  StoredAccount acc;
  acc.accessToken = string_member(t, "access_token").value_or("");
  acc.refreshToken = string_member(t, "refresh_token").value_or("");
  acc.expiresAt = expiry_after(lifetime_of(t));
  acc.sub = string_member(user, "sub").value_or("");
  acc.name = string_member(user, "name").value_or("");
  acc.email = string_member(user, "email").value_or("");
  acc.role = string_member(user, "role").value_or("USER");
  auto saved = save_account_session(acc, workspace, portable);
  if (!saved) return std::unexpected(saved.error());
  return account_public_view(acc, *saved);
}

std::expected<AccountPublicView, std::string> login_account(const fs::path& ws, bool portable,
                                                            const std::string& account, const std::string& password) {
  // Only the account name is trimmed. Spaces in a password may belong to it, so it is sent as
  // typed.
  std::string acc = trimmed(account);
  if (acc.empty() || password.empty()) return std::unexpected(std::string(am::kLoginEmpty));
  return sign_in_with_pkce(ws, portable, false, pj::Value{{"account", acc}, {"password", password}});
}

std::expected<AccountPublicView, std::string> register_account(const fs::path& ws, bool portable,
                                                               const std::string& username,
                                                               const std::string& password, const std::string& email) {
  std::string user = trimmed(username);
  // Counts characters, not bytes: a name of two Chinese characters takes six bytes in UTF-8 but is
  // still refused as too short. The email is not checked here.
  if (core::unicode_scalar_count(user) < 3 || core::unicode_scalar_count(password) < 6)
    return std::unexpected(std::string(am::kRegisterShort));
  return sign_in_with_pkce(ws, portable, true,
                           pj::Value{{"username", user}, {"password", password}, {"email", trimmed(email)}});
}

// The password is demanded again even with a live session, and an empty one is refused before any
// request is made.
std::expected<std::string, std::string> delete_account(const fs::path& ws, bool portable, const std::string& password) {
  if (password.empty()) return std::unexpected(std::string(am::kDeleteNoPassword));
  auto acc = ensure_fresh_account_session(ws, portable);
  if (!acc) return std::unexpected(acc.error());
  auto ans = account_post_json(account_http_agent(0), account_base_address() + "/delete-account", bearer(*acc),
                               pj::Value{{"confirm", "DELETE"}, {"password", password}});
  if (!ans) return std::unexpected(ans.error());
  if (ans->status == 200 && code_is_int_zero(ans->body)) {
    // The local session goes only once the service has confirmed the deletion; after a refusal the
    // user stays signed in.
    delete_account_session(ws, portable);
    return string_member(ans->body, "message").value_or(am::kDeleted);
  }
  return std::unexpected(string_member(ans->body, "message").value_or(am::kDeleteRefused));
}

// ---------------------------------------------------------------------------------------------------------
// Feedback

pj::Value feedback_submit_body(const FeedbackSubmitInput& in) {
  // Without consent this stays an empty text, even if the caller filled in a summary.
  pj::Value diagnostics = "";
  if (in.includeDiagnostics) {
    // A JSON null counts as no summary, and the short built-in description is sent in its place.
    if (in.diagnosticsSummary && !in.diagnosticsSummary->is_null()) diagnostics = *in.diagnosticsSummary;
    else diagnostics = {{"app", "Paravonix"}, {"arch", "x86_64"}, {"os", "linux"}, {"version", kProgramVersion}};
  }
  // Keeps the rating within 1 to 5: an unset 0 becomes 1 and a 9 becomes 5.
  int rating = std::clamp<int>(in.rating, 1, 5);
  return pj::Value{{"app_key", "paravonix"},     {"app_name", "霁岚比对 Paravonix"}, {"app_version", kProgramVersion},
                   {"arch", "x86_64"},           {"category", in.category},        {"channel", "desktop"},
                   {"contact", trimmed(in.contact)}, {"content", trimmed(in.content)}, {"diagnostics", diagnostics},
                   {"os", "linux"},              {"rating", rating},               {"title", trimmed(in.title)}};
}

std::expected<pj::Value, std::string> submit_feedback(const fs::path& ws, bool portable, const FeedbackSubmitInput& in) {
  auto acc = ensure_fresh_account_session(ws, portable);
  if (!acc) return std::unexpected(acc.error());
  // Counts the trimmed text, the same form that is sent, so padding with spaces does not reach the
  // minimum of four. The session check runs first, so a signed-out user is told to sign in before
  // hearing about the length.
  if (core::unicode_scalar_count(trimmed(in.content)) < 4) return std::unexpected(std::string(am::kFeedbackShort));
  auto ans = account_post_json(account_http_agent(3), feedback_base_address() + "/submit", bearer(*acc),
                               feedback_submit_body(in));
  if (!ans) return std::unexpected(ans.error());
  if (ans->status == 200 && code_is_ok_text(ans->body)) return std::move(ans->body);
  return std::unexpected(string_member(ans->body, "message").value_or(am::kFeedbackSubmitFailed));
}

std::expected<pj::Value, std::string> list_my_feedbacks(const fs::path& ws, bool portable) {
  auto acc = ensure_fresh_account_session(ws, portable);
  if (!acc) return std::unexpected(acc.error());
  auto headers = bearer(*acc);
  headers.emplace_back("Accept", "application/json");
  auto ans = account_get(account_http_agent(3), feedback_base_address() + "/mine?app_key=paravonix", headers);
  if (!ans) return std::unexpected(ans.error());
  if (ans->status == 200 && code_is_ok_text(ans->body)) {
    // Only the inner data is returned, copied out because the pointer refers to the answer that
    // dies with this function.
    if (auto* d = member(ans->body, "data")) return *d;
    // A success without data becomes an empty list, giving the interface the fields it reads in
    // the usual form.
    return pj::Value{{"items", pj::Value::array()}, {"unread_count", 0}};
  }
  return std::unexpected(string_member(ans->body, "message").value_or(am::kFeedbackListFailed));
}

std::expected<void, std::string> mark_feedback_read(const fs::path& ws, bool portable, std::optional<std::int64_t> id,
                                                    bool all) {
  auto acc = ensure_fresh_account_session(ws, portable);
  if (!acc) return std::unexpected(acc.error());
  // Both keys are sent on each call, with a null id when none was given; choosing between them is
  // left to the service.
  pj::Value body = {{"all", all}, {"id", id ? pj::Value(*id) : pj::Value(nullptr)}};
  auto ans = account_post_json(account_http_agent(3), feedback_base_address() + "/mark-read", bearer(*acc), body);
  if (!ans) return std::unexpected(ans.error());
  // A refused mark-read is not a success the interface should show.
  if (ans->status == 200 && code_is_ok_text(ans->body)) return {};
  return std::unexpected(string_member(ans->body, "message").value_or(am::kFeedbackMarkFailed));
}

}  // namespace paravonix::app
