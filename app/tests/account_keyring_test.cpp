// The account session through paravonix-invoke against the fake service: in a real gnome-keyring of a private
// D-Bus session ("osKeyring", found by secret-tool), and without a bus in the encrypted file; in neither case
// does a token reach a file in the clear.
#include <gtest/gtest.h>

#include <cstdio>

#include "fake_service.hpp"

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

// Every regular file under `root` is free of the fake's token prefixes.
void expect_no_token_in_files(const fs::path& root) {
  for (auto& e : fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied)) {
    if (!e.is_regular_file()) continue;
    std::string s = pvtest::slurp(e.path());
    EXPECT_EQ(s.find("AT-"), std::string::npos) << e.path();
    EXPECT_EQ(s.find("RT-"), std::string::npos) << e.path();
  }
}

}  // namespace

TEST(AccountKeyring, SessionLivesInTheKeyringOrTheEncryptedFile) {
  FakeService fake;
  pvtest::TempDir dir;
  std::string invoke = std::string(PARAVONIX_BIN_DIR) + "/paravonix-invoke";
  auto env_for = [&](const fs::path& home) {
    return "env -u XDG_RUNTIME_DIR -u DBUS_SESSION_BUS_ADDRESS HOME='" + home.string() + "' XDG_DATA_HOME='" +
           (home / "data").string() + "' XDG_CONFIG_HOME='" + (home / "config").string() +
           "' PARAVONIX_TEST_SERVICE_ORIGIN='" + fake.origin() + "' PARAVONIX_TEST_CA_FILE='" + fake.ca().string() + "' ";
  };
  std::string env = env_for(dir.path());
  // The steps run from a script so that the JSON needs no shell quoting.
  fs::path script = dir.path() / "steps.sh";
  pvtest::spit(script, "echo '{\"account\":\"kim\",\"password\":\"pw-123456\"}' | \"" + invoke +
                           "\" login_kivo_account_cmd\n\"" + invoke + "\" get_kivo_account_cmd\n\"" + invoke +
                           "\" list_my_feedbacks_cmd\n");
  std::string steps = "sh '" + script.string() + "'; ";
  // The daemon owns the Secret Service name a moment after --unlock returns; a client asking before that gets a
  // second, bus-activated daemon racing the first over the same keyring file.
  std::string with_bus = env + "dbus-run-session -- sh -c 'echo -n pw | gnome-keyring-daemon --unlock "
                               "--components=secrets >/dev/null 2>&1; "
                               "i=0; until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                               "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true "
                               "|| [ $i -ge 600 ]; do i=$((i+1)); sleep 0.1; done; " + steps +
                         "secret-tool search --all service invalid.paravonix.app.velta 2>&1 | grep -v ^secret' 2>&1";
  auto out = capture(with_bus);
  EXPECT_NE(out.find("\"storageMode\":\"osKeyring\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"loggedIn\":true,\"sub\":\"u-1\",\"name\":\"Kim\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"unread_count\":0"), std::string::npos) << out;
  EXPECT_NE(out.find("attribute.account = session_v1"), std::string::npos) << out;
  EXPECT_EQ(out.find("AT-"), std::string::npos) << "a token reached the output: " << out;
  expect_no_token_in_files(dir.path());

  pvtest::TempDir nobus_dir;
  auto nobus = capture(env_for(nobus_dir.path()) + "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent sh -c '" + steps + "' 2>&1");
  EXPECT_NE(nobus.find("\"storageMode\":\"encryptedFallback\""), std::string::npos) << nobus;
  EXPECT_NE(nobus.find("\"unread_count\":0"), std::string::npos) << nobus;
  expect_no_token_in_files(nobus_dir.path());
  expect_no_token_in_files(dir.path() / "data");
}
