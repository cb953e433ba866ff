// The account, feedback and update clients against the fake service (Python, HTTPS with a test CA made by
// openssl, one per test) and the in-memory keyring.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "account/account.hpp"
#include "fake_credentials.hpp"
#include "fake_service.hpp"
#include "paravonix/app/headless.hpp"
#include "state_test_util.hpp"
#include "updater/updater.hpp"

namespace pa = paravonix::app;
namespace am = paravonix::app::account_messages;
namespace fs = std::filesystem;
using Json = paravonix::core::json::Value;

namespace {

// Drives the account and feedback clients end to end against a local fake service, with sessions
// kept in a fake keyring. Each test gets a new fixture, hence its own service and an emptied
// workspace. A test signs in through the real client, sets knobs to make the service misbehave,
// then checks the returned error, the requests the service recorded and what is still stored. Time
// is not waited for: a session is made due by rewriting its stored expiry.
class Online : public ::testing::Test {
 protected:
  void SetUp() override {
    keyring = install_fake_keyring();
    // The process id keeps parallel test processes apart. Tests within one process share the path,
    // so it is cleared before use as well as afterwards.
    ws = fs::temp_directory_path() / ("pv-acct-ws-" + std::to_string(::getpid()));
    fs::remove_all(ws);
    fs::create_directories(ws);
  }
  void TearDown() override {
    pa::set_credential_backend(nullptr);
    fs::remove_all(ws);
  }
  // Reads through the client's own loader, which also migrates a legacy file, so this call can
  // change the workspace when such a file is there.
  std::optional<pa::LoadedAccount> stored() { return pa::load_account_session(ws, false); }
  // A failed ASSERT leaves just this helper, not the test that called it. The same holds for
  // expire_now(), which also needs a stored session to rewrite.
  void sign_in() { ASSERT_TRUE(pa::login_account(ws, false, "kim", "pw-123456")); }
  void expire_now() {
    auto s = stored();
    ASSERT_TRUE(s);
    s->account.expiresAt = pa::unix_now_secs() + 60;  // exactly at the margin: due
    ASSERT_TRUE(pa::save_account_session(s->account, ws, false));
  }

  std::shared_ptr<FakeKeyring::Shared> keyring;
  FakeService fake;
  fs::path ws;
};

}  // namespace

TEST(Pkce, RfcVectorVerifierShapeAndCallbackParsing) {
  // A known verifier and challenge pair pins the hash and the encoding together; a round trip
  // through our own code couldn't show a wrong alphabet or leftover padding.
  EXPECT_EQ(pa::code_challenge_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  for (int i = 0; i < 20; ++i) {
    auto v = pa::make_code_verifier();
    // Twenty rounds make it unlikely that the fixed '4' positions pass by chance; 44 is 32 + 12,
    // the same place one 32-character block later. The challenge has 43 characters because the 32
    // bytes of a SHA-256 hash take that many in base64url without padding.
    ASSERT_EQ(v.size(), 52u);
    EXPECT_EQ(v[12], '4');
    EXPECT_EQ(v[44], '4');
    EXPECT_EQ(pa::code_challenge_s256(v).size(), 43u);
  }
  // The cases cover a cookie that isn't first in its header, an empty value that must be passed
  // over for a later header, and a header whose name merely ends in set-cookie.
  struct C {
    pa::HttpHeaders h;
    std::optional<std::string> want;
  } cookies[] = {
      {{{"set-cookie", "theme=dark; kivo_auth_csrf=abc; Path=/"}}, "abc"},
      {{{"set-cookie", "kivo_auth_csrf=; Path=/"}, {"set-cookie", "kivo_auth_csrf=xyz"}}, "xyz"},
      {{{"set-cookie", "other=1"}, {"x-set-cookie", "kivo_auth_csrf=no"}}, std::nullopt},
  };
  for (auto& c : cookies) EXPECT_EQ(pa::csrf_token_from_headers(c.h), c.want);
  std::string cb = pa::kRedirectAddress;
  // The code comes back still percent-encoded. An empty code parameter is skipped for a later one,
  // and text after '#' doesn't count as part of the query.
  EXPECT_EQ(pa::code_from_redirect(cb + "?state=s&code=a%2Fb"), "a%2Fb");
  EXPECT_EQ(pa::code_from_redirect(cb + "?code=&code=abc"), "abc");
  EXPECT_EQ(pa::code_from_redirect(cb + "?state=s#code=abc"), std::nullopt);
  EXPECT_EQ(pa::code_from_redirect(cb), std::nullopt);
  // Address and state must both match; a missing state is refused just like a different one.
  EXPECT_TRUE(pa::callback_matches(cb + "?code=x&state=s1", "s1"));
  EXPECT_FALSE(pa::callback_matches(cb + "?code=x&state=s2", "s1"));
  EXPECT_FALSE(pa::callback_matches(cb + "?code=x", "s1"));
  EXPECT_FALSE(pa::callback_matches("https://evil.test/callback?code=x&state=s1", "s1"));
}

TEST_F(Online, SignInRefreshFeedbackAndDelete) {
  auto bad = pa::login_account(ws, false, "kim", "wrong-pw");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "账号或密码错误");
  EXPECT_FALSE(stored());

  auto view = pa::login_account(ws, false, "  kim  ", "pw-123456");
  ASSERT_TRUE(view) << view.error();
  EXPECT_TRUE(view->loggedIn);
  EXPECT_EQ(view->name, "Kim");
  EXPECT_EQ(view->role, "USER");
  EXPECT_EQ(view->storageMode, "osKeyring");
  // The capital T makes one search cover both accessToken and refreshToken, so neither field can
  // slip into the view handed to the page.
  EXPECT_EQ(paravonix::core::json::to_json(*view).find("Token"), std::string::npos);
  // The sign-in body: trimmed account, sorted keys, compact; the token request carries the verifier.
  std::string login_body = fake.last("/auth/login")["body"];
  EXPECT_TRUE(login_body.starts_with("{\"account\":\"kim\",\"client_id\":\"paravonix-desktop\",\"code_challenge\":"))
      << login_body;
  EXPECT_NE(fake.last("/auth/authorize")["path"].get<std::string>().find(
                "redirect_uri=http%3A%2F%2F127.0.0.1%3A41890%2Fcallback&response_type=code"),
            std::string::npos);
  EXPECT_EQ(fake.last("/auth/token")["headers"].count("cookie"), 0u);
  EXPECT_EQ(fake.last("/auth/token")["headers"]["user-agent"], "Paravonix/1.5.0");
  // Nothing of the session in the workspace: it sits in the keyring.
  for (auto& e : fs::recursive_directory_iterator(ws))
    if (e.is_regular_file()) {
      EXPECT_EQ(pvtest::slurp(e.path()).find("AT-"), std::string::npos);
    }

  // A copy, taken before the refresh, so that the tokens can be compared after the stored session
  // has been replaced.
  auto first = stored()->account;
  auto fresh = pa::ensure_fresh_account_session(ws, false);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->accessToken, first.accessToken);  // fresh: nothing sent
  // The single token request is the one from signing in.
  EXPECT_EQ(fake.count("/auth/token"), 1u);
  expire_now();
  fresh = pa::ensure_fresh_account_session(ws, false);
  ASSERT_TRUE(fresh) << fresh.error();
  EXPECT_NE(fresh->accessToken, first.accessToken);
  EXPECT_NE(fresh->refreshToken, first.refreshToken);  // rotated and stored
  // The rotated refresh token must reach the store too, or the next refresh would present the old
  // one.
  EXPECT_EQ(stored()->account.refreshToken, fresh->refreshToken);

  pa::FeedbackSubmitInput in{"bug", 9, "  title ", "  比对崩溃  ", " me@x ", false, Json{{"app", "x"}}};
  auto sent = pa::submit_feedback(ws, false, in);
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ((*sent)["data"]["ticket_no"], "T0001");
  auto body = Json::parse(fake.last("/api/v1/inquiry/feedback/submit")["body"].get<std::string>());
  // The rating of 9 is clamped to 5 rather than refused. Text fields go out trimmed, and
  // diagnostics goes out empty although the input carries a JSON object after its false flag.
  EXPECT_EQ(body["rating"], 5);
  EXPECT_EQ(body["title"], "title");
  EXPECT_EQ(body["diagnostics"], "");
  EXPECT_EQ(body["os"], "linux");
  // Three characters once trimmed, five with the spaces; the accepted text above has four between
  // its spaces. The length that counts is the trimmed one.
  in.content = " abc ";
  EXPECT_EQ(pa::submit_feedback(ws, false, in).error(), am::kFeedbackShort);
  auto list = pa::list_my_feedbacks(ws, false);
  ASSERT_TRUE(list);
  EXPECT_EQ((*list)["unread_count"], 1);
  ASSERT_TRUE(pa::mark_feedback_read(ws, false, std::nullopt, true));
  EXPECT_EQ(fake.last("/api/v1/inquiry/feedback/mark-read")["body"], "{\"all\":true,\"id\":null}");
  EXPECT_EQ((*pa::list_my_feedbacks(ws, false))["unread_count"], 0);
  fake.knobs({{"mark_status", 500}});
  EXPECT_EQ(pa::mark_feedback_read(ws, false, 1, false).error(), am::kFeedbackMarkFailed);

  EXPECT_EQ(pa::delete_account(ws, false, "").error(), am::kDeleteNoPassword);
  // A refused deletion must leave the local session alone, which the next line checks; it goes
  // away once the service has accepted the password.
  EXPECT_EQ(pa::delete_account(ws, false, "nope").error(), am::kDeleteRefused);
  EXPECT_TRUE(stored());
  auto del = pa::delete_account(ws, false, "pw-123456");
  ASSERT_TRUE(del) << del.error();
  EXPECT_EQ(*del, am::kDeleted);
  EXPECT_FALSE(stored());
  EXPECT_EQ(pa::list_my_feedbacks(ws, false).error(), am::kSignInFirst);
}

TEST_F(Online, ACallbackForAnotherStateOrAddressIsRefused) {
  for (Json k : {Json{{"wrong_state", true}}, Json{{"redirect_base", "https://evil.test/cb"}}}) {
    fake.knobs(k);
    auto r = pa::login_account(ws, false, "kim", "pw-123456");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), am::kCallbackCheck);
    EXPECT_FALSE(stored());
    // The callback is checked before the code is exchanged, so a refused one must not lead to a
    // token request. The total stays 0 over both rounds.
    EXPECT_EQ(fake.count("/auth/token"), 0u);
  }
  fake.knobs({{"authorize_status", 500}});
  EXPECT_TRUE(pa::login_account(ws, false, "kim", "pw-123456").error().starts_with("无法连接 Kivo 认证中心: "));
  // These steps rely on each knobs call replacing the previous settings: the last sign-in can't
  // succeed while the cookie without a CSRF value is still in force.
  fake.knobs({{"cookie", "theme=dark"}});
  EXPECT_EQ(pa::login_account(ws, false, "kim", "pw-123456").error(), am::kNoCsrf);
  fake.knobs({{"authorize_ok_status", 302}});
  EXPECT_TRUE(pa::login_account(ws, false, "kim", "pw-123456"));
}

TEST_F(Online, RegisterChecksLengthsThenSignsIn) {
  EXPECT_EQ(pa::register_account(ws, false, " ab ", "123456", "").error(), am::kRegisterShort);
  // Two characters but six bytes in UTF-8, so this fails if the account length is counted in
  // bytes. In the next case "bob" is long enough, as the later registration shows, and the
  // five-character password is what is refused.
  EXPECT_EQ(pa::register_account(ws, false, "张三", "123456", "").error(), am::kRegisterShort);
  EXPECT_EQ(pa::register_account(ws, false, "bob", "12345", "").error(), am::kRegisterShort);
  EXPECT_EQ(pa::login_account(ws, false, "   ", "x").error(), am::kLoginEmpty);
  // Length checks run before anything is sent, for registration and sign-in alike.
  EXPECT_EQ(fake.count("/auth/"), 0u);
  auto r = pa::register_account(ws, false, " bob ", "secret1", "");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->sub, "u-bob");
  std::string body = fake.last("/auth/register")["body"];
  EXPECT_NE(body.find("\"email\":\"\""), std::string::npos);
  EXPECT_NE(body.find("\"username\":\"bob\""), std::string::npos);
}

TEST_F(Online, RefreshOutcomes) {
  // Separates temporary trouble from a final refusal. A 503, a 429 or a reply without tokens says
  // nothing about the refresh token, so the session is kept for another try; a 400 or 401 ends it
  // and the stored copy is removed.
  struct Case {
    Json knobs;
    bool session_kept;
    std::string error_prefix;
  } cases[] = {
      {{{"refresh_status", 503}}, true, "网络连接失败: "},
      {{{"refresh_status", 429}}, true, "网络连接失败: "},
      {{{"refresh_raw", "{\"expires_in\": 3600}"}}, true, "网络连接失败: "},
      {{{"refresh_status", 401}}, false, am::kInvalidated},
      {{{"refresh_status", 400}}, false, am::kInvalidated},
  };
  for (auto& c : cases) {
    // Signs in anew each round, because the refusal cases delete the session that expire_now()
    // needs.
    sign_in();
    expire_now();
    auto before = stored()->account;
    fake.knobs(c.knobs);
    auto r = pa::ensure_fresh_account_session(ws, false);
    ASSERT_FALSE(r) << c.knobs.dump();
    EXPECT_TRUE(r.error().starts_with(c.error_prefix)) << r.error();
    ASSERT_EQ(stored().has_value(), c.session_kept) << c.knobs.dump();
    if (c.session_kept) {
      EXPECT_EQ(stored()->account.accessToken, before.accessToken);
    }
    // Back to normal answers before the next round signs in.
    fake.knobs(Json::object());
  }
  // No refresh token: expired, kept, nothing sent.
  sign_in();
  auto s = stored()->account;
  s.refreshToken.clear();
  s.expiresAt = 0;
  ASSERT_TRUE(pa::save_account_session(s, ws, false));
  // Counted after signing in, since the rounds above have already made token requests; just the
  // difference matters.
  auto n = fake.count("/auth/token");
  EXPECT_EQ(pa::ensure_fresh_account_session(ws, false).error(), am::kExpired);
  EXPECT_EQ(fake.count("/auth/token"), n);
  EXPECT_TRUE(stored());
}

// Four callers meet the same due session at once. All must come back with a session and one must
// remain stored; a caller whose refresh was refused would have dropped it, as RefreshOutcomes
// shows.
TEST_F(Online, ConcurrentRefreshesShareOneRotation) {
  sign_in();
  expire_now();
  std::vector<std::thread> ts;
  // Atomic because the threads add to it side by side; each adds 1 on success and 0 on failure. It
  // is read after the joins, when all four have finished.
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i)
    ts.emplace_back([&] { ok += pa::ensure_fresh_account_session(ws, false).has_value(); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 4);
  EXPECT_TRUE(stored());
}

TEST_F(Online, LegacyFileMigratesOnceAndBadOnesStay) {
  // The expiry of 99 lies long in the past, yet loading succeeds: load_account_session doesn't
  // judge expiry, ensure_fresh_account_session does.
  pa::StoredAccount a{"s", "n", "e", "USER", "AT-x", "RT-x", 99};
  pvtest::spit(pa::legacy_account_file_path(ws), paravonix::core::json::to_json(a));
  auto first = pa::load_account_session(ws, false);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->mode, pa::SecretStorageMode::osKeyring);
  EXPECT_FALSE(fs::exists(pa::legacy_account_file_path(ws)));
  // The file is gone by now, so this second load has to find the session in the keyring.
  EXPECT_EQ(pa::load_account_session(ws, false)->account.accessToken, "AT-x");
  // Empties the store first; otherwise the next load could return the migrated session and hide
  // how the bad file is treated.
  pa::delete_account_session(ws, false);
  // Lacks expiresAt, so it can't be read as a full session. The load gives nothing and the file
  // stays where it is instead of being deleted unread.
  pvtest::spit(pa::legacy_account_file_path(ws), R"({"sub":"s","name":"n","email":"e","role":"r","accessToken":"a","refreshToken":"b"})");
  EXPECT_FALSE(pa::load_account_session(ws, false));
  EXPECT_TRUE(fs::exists(pa::legacy_account_file_path(ws)));
}

TEST_F(Online, FeedbackRedirectLimitAndSignedOut) {
  // The text "ab" is also too short, so getting the sign-in message shows which check comes first.
  // The request count confirms that nothing was sent.
  EXPECT_EQ(pa::submit_feedback(ws, false, {"bug", 3, "", "ab", "", false, std::nullopt}).error(), am::kSignInFirst);
  EXPECT_EQ(fake.count("/api/"), 0u);
  sign_in();
  fake.knobs({{"mine_redirects", 2}});
  EXPECT_TRUE(pa::list_my_feedbacks(ws, false));
  // The hop to the same host keeps the bearer token.
  EXPECT_TRUE(fake.last("/api/v1/inquiry/feedback/mine")["headers"].contains("authorization"));
  // Two redirects are followed and the third is one too many; going over the limit is reported
  // like a network failure.
  fake.knobs({{"mine_redirects", 3}});
  auto r = pa::list_my_feedbacks(ws, false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("网络连接失败: ")) << r.error();
}

TEST_F(Online, CertificatesAreVerified) {
  // The service and the password are the same as in a sign-in that works, but the client isn't
  // given the test CA. The failure must therefore come from the connection, not from the account
  // check.
  pa::set_test_service_origin(fake.origin(), "");
  auto r = pa::login_account(ws, false, "kim", "pw-123456");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("无法连接 Kivo 认证中心: ")) << r.error();
}
