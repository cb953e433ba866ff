// The vault against a real gnome-keyring in a private D-Bus session, checked with secret-tool, and the
// fallback file opened by an independent python3-cryptography reader when no bus answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "paravonix/app/credential_vault.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace fs = std::filesystem;

namespace {

std::string capture(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  char buf[65536];
  std::size_t n;
  while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  if (f) pclose(f);
  return out;
}

std::string self_exe() { return fs::read_symlink("/proc/self/exe").string(); }

bool inner() { return std::getenv("PV_KEYRING_INNER") != nullptr; }

std::string secret_of(std::size_t n, char tag) {
  std::string s = "PVSECRET-" + std::string(1, tag) + "-";
  while (s.size() < n) s += char('a' + s.size() % 26);
  s.resize(n);
  return s;
}

// Every file of the workspace outside .vault must be free of the secrets.
void expect_no_secret_outside_vault(const fs::path& ws) {
  for (const auto& e : fs::recursive_directory_iterator(ws)) {
    if (!e.is_regular_file() || e.path().string().find("/.vault/") != std::string::npos) continue;
    EXPECT_EQ(pvtest::slurp(e.path()).find("PVSECRET-"), std::string::npos) << e.path();
  }
}

std::string sha256_hex(const std::string& s) {
  pvtest::spit("/tmp/.pv-keyring-sha", s);
  auto out = capture("sha256sum /tmp/.pv-keyring-sha");
  fs::remove("/tmp/.pv-keyring-sha");
  return out.substr(0, 64);
}

}  // namespace

TEST(KeyringInner, SizesAndPartsSeenBySecretTool) {
  if (!inner() || std::getenv("PV_KEYRING_NOBUS")) GTEST_SKIP() << "runs inside KeyringLive";
  fs::path ws = std::getenv("PV_KEYRING_WS");
  struct Case {
    std::size_t n;
    pa::SecretStorageMode mode;
  } cases[] = {{1800, pa::SecretStorageMode::osKeyring},
               {1801, pa::SecretStorageMode::osKeyring},
               {28800, pa::SecretStorageMode::osKeyring},
               {28801, pa::SecretStorageMode::encryptedFallback}};
  for (const auto& c : cases) {
    std::string acct = "acct" + std::to_string(c.n);
    std::string secret = secret_of(c.n, 'k');
    auto mode = pa::store_credential_secret("pv.test", acct, secret, ws, false);
    ASSERT_TRUE(mode) << mode.error();
    EXPECT_EQ(*mode, c.mode) << c.n;
    auto got = pa::get_credential_secret("pv.test", acct, ws, false);
    ASSERT_TRUE(got) << c.n;
    EXPECT_TRUE(got->secret == secret) << c.n;
    std::string main = capture("secret-tool lookup service pv.test account " + acct);
    if (c.n == 1800) {
      EXPECT_TRUE(main == secret);
    }
    if (c.n == 1801) {
      EXPECT_EQ(main, "__PV_CHUNKS__:2");
      EXPECT_EQ(capture("secret-tool lookup service pv.test account " + acct + "#part1"), secret.substr(1800));
    }
    if (c.n == 28800) {
      EXPECT_EQ(main, "__PV_CHUNKS__:16");
    }
    if (c.n == 28801) {
      EXPECT_EQ(main, "");
      auto py = capture("/usr/bin/python3 '" PARAVONIX_TEST_DATA "/open_vault.py' '" +
                        pa::vault_file_path(ws, "pv.test", acct).string() + "' '" + ws.string() + "'");
      EXPECT_EQ(py, "28801 " + sha256_hex(secret) + "\n");
    }
  }
  pa::delete_credential_secret("pv.test", "acct1801", ws, false);
  EXPECT_EQ(capture("secret-tool lookup service pv.test account acct1801#part0"), "");
  EXPECT_FALSE(pa::get_credential_secret("pv.test", "acct1801", ws, false));
  expect_no_secret_outside_vault(ws);
}

TEST(KeyringInner, NoBusMeansTheFallbackFile) {
  if (!inner() || !std::getenv("PV_KEYRING_NOBUS")) GTEST_SKIP() << "runs inside KeyringLive";
  fs::path ws = std::getenv("PV_KEYRING_WS");
  std::string secret = secret_of(300, 'n');
  auto mode = pa::store_credential_secret("pv.test", "nobus", secret, ws, false);
  ASSERT_TRUE(mode) << mode.error();
  EXPECT_EQ(*mode, pa::SecretStorageMode::encryptedFallback);
  auto py = capture("/usr/bin/python3 '" PARAVONIX_TEST_DATA "/open_vault.py' '" +
                    pa::vault_file_path(ws, "pv.test", "nobus").string() + "' '" + ws.string() + "'");
  EXPECT_EQ(py, "300 " + sha256_hex(secret) + "\n");
  expect_no_secret_outside_vault(ws);
}

TEST(KeyringLive, GnomeKeyringInAPrivateSession) {
  if (inner()) GTEST_SKIP();
  pvtest::TempDir dir;
  fs::path ws = dir.path() / "ws";
  fs::create_directories(ws);
  std::string env = "env -u XDG_RUNTIME_DIR -u DBUS_SESSION_BUS_ADDRESS HOME='" + dir.path().string() +
                    "' XDG_DATA_HOME='" + (dir.path() / "data").string() + "' PV_KEYRING_INNER=1 PV_KEYRING_WS='" +
                    ws.string() + "' ";
  // The daemon owns the Secret Service name a moment after --unlock returns; a client asking before that gets a
  // second, bus-activated daemon racing the first over the same keyring file.
  std::string with_bus = env + "dbus-run-session -- sh -c 'echo -n pw | gnome-keyring-daemon --unlock "
                               "--components=secrets >/dev/null 2>&1; "
                               "i=0; until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                               "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true "
                               "|| [ $i -ge 600 ]; do i=$((i+1)); sleep 0.1; done; exec \"" + self_exe() +
                         "\" --gtest_filter=KeyringInner.*' 2>&1";
  auto out = capture(with_bus + "; echo \"rc=$?\"");
  EXPECT_NE(out.find("rc=0"), std::string::npos) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
  auto nobus = capture(env + "PV_KEYRING_NOBUS=1 \"" + self_exe() + "\" --gtest_filter=KeyringInner.* 2>&1; echo \"rc=$?\"");
  EXPECT_NE(nobus.find("rc=0"), std::string::npos) << nobus;
  EXPECT_NE(nobus.find("[  PASSED  ] 1 test"), std::string::npos) << nobus;
}
