// The SFTP client against a real sshd on loopback: host-key trust, key files of every supported form, and
// the file operations end to end.
#include <gtest/gtest.h>
#include <netinet/in.h>

#include "paravonix/remote/key_file.hpp"
#include "paravonix/remote/remote_fs.hpp"
#include "paravonix/remote/sftp.hpp"
#include "sshd_fixture.hpp"

using namespace paravonix::remote;

namespace {

// One server shared by the whole suite; keys authorised by one test stay authorised for later
// ones.
TestSshd* g_sshd = nullptr;
std::string g_key;
bool g_started = false;  // an authorised unencrypted ed25519 key

class Sshd : public ::testing::Test {
 protected:
  // A failed start is only recorded here; SetUp then fails each test before its body can use g_key
  // or the server.
  static void SetUpTestSuite() {
    g_sshd = new TestSshd;
    g_started = g_sshd->start();
    if (!g_started) return;
    g_key = g_sshd->add_key("id_plain", "ssh-keygen -q -t ed25519 -N '' -f {k}");
    g_sshd->authorize(g_key + ".pub");
  }
  void SetUp() override { ASSERT_TRUE(g_started) << "sshd did not start"; }
  static void TearDownTestSuite() {
    delete g_sshd;
    g_sshd = nullptr;
  }
  // A client that should log in: right user, authorised key, matching pin. An empty pin argument
  // means the real fingerprint, so a test that wants no pin must clear host_fingerprint on the
  // returned object.
  SftpClient client(std::string pin = "") const {
    SftpClient c;
    c.host = "127.0.0.1";
    c.port = std::uint16_t(g_sshd->port);
    c.username = g_sshd->user;
    c.private_key_path = g_key;
    c.host_fingerprint = pin.empty() ? g_sshd->host_fingerprint : pin;
    return c;
  }
};

}  // namespace

TEST_F(Sshd, TrustOnFirstUseAndPinForms) {
  SftpClient c = client();
  c.host_fingerprint = "";
  auto r = sftp_test_connection(c, "");
  ASSERT_FALSE(r);
  // With no pin the connection is refused, and the marker carries host, port, key type and the
  // fingerprint the server showed, enough for a caller to offer it for trust.
  std::string marker = "[PARAVONIX_SFTP_UNTRUSTED_HOST|127.0.0.1|" + std::to_string(g_sshd->port) + "|ssh-ed25519|" +
                       g_sshd->host_fingerprint + "]";
  EXPECT_TRUE(r.error().starts_with(marker)) << r.error();

  // Drops the 7 characters of "SHA256:", leaving the bare base64 digest.
  std::string digest = g_sshd->host_fingerprint.substr(7);
  // The pin still matches with spaces around it, a lower-case prefix and a trailing base64 "=",
  // which ssh-keygen leaves out.
  auto ok = sftp_test_connection(client(" sha256:" + digest + "= "), "");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->summary.starts_with("SFTP 连接成功（当前目录 "));

  // The same digest without its prefix does not match. The marker lists the pin as given first,
  // then the fingerprint the server presented.
  auto mm = sftp_test_connection(client(digest), "");
  ASSERT_FALSE(mm);
  EXPECT_TRUE(mm.error().starts_with("[PARAVONIX_SFTP_HOST_KEY_MISMATCH|127.0.0.1|" + std::to_string(g_sshd->port) +
                                     "|ssh-ed25519|" + digest + "|" + g_sshd->host_fingerprint + "]"))
      << mm.error();
}

TEST_F(Sshd, AuthenticationOutcomes) {
  // Neither key nor password is set, yet the error is the same as for a wrong password below.
  SftpClient none = client();
  none.private_key_path.clear();
  EXPECT_EQ(sftp_test_connection(none, "").error(),
            "SFTP 身份认证未通过，请核对用户名、密码或私钥 / SFTP authentication failed");
  SftpClient wrong = none;
  wrong.password = "not-the-password";
  EXPECT_EQ(sftp_test_connection(wrong, "").error(),
            "SFTP 身份认证未通过，请核对用户名、密码或私钥 / SFTP authentication failed");
  // A key file that cannot be read ends the attempt with the load error, even though a password is
  // set: there is no fallback to it, unlike with a key the server rejects.
  SftpClient missing = client();
  missing.private_key_path = "/nonexistent/key";
  missing.password = "x";
  EXPECT_EQ(sftp_test_connection(missing, "").error(),
            "加载 SSH 私钥失败 (/nonexistent/key): 无法打开文件: No such file or directory / "
            "Failed to load the SSH private key (/nonexistent/key): Cannot open the file: No such file or directory");
  // An unauthorised key is rejected; the password is tried next, and fails too.
  SftpClient stranger = client();
  // Made but never passed to authorize(), so the key loads well and it is the server that turns it
  // down.
  stranger.private_key_path = g_sshd->add_key("stranger", "ssh-keygen -q -t ed25519 -N '' -f {k}");
  stranger.password = "nope";
  EXPECT_EQ(sftp_test_connection(stranger, "").error(),
            "SFTP 身份认证未通过，请核对用户名、密码或私钥 / SFTP authentication failed");
}

TEST_F(Sshd, KeyFilesOfEveryForm) {
  // make is the shell recipe for add_key, and an empty pass marks an unencrypted key. ssh-keygen
  // writes {k}.pub itself; the openssl recipes derive it from the unencrypted {k}.raw, which needs
  // mode 600 because ssh-keygen refuses a private key that others can read.
  struct Case {
    const char* name;
    const char* make;
    const char* pass;
  } cases[] = {
      {"k_ed", "ssh-keygen -q -t ed25519 -N secret -f {k}", "secret"},
      {"k_ecdsa", "ssh-keygen -q -t ecdsa -N secret -f {k}", "secret"},
      {"k_rsa", "ssh-keygen -q -t rsa -b 2048 -N '' -f {k}", ""},
      {"k_rsa_pem", "ssh-keygen -q -t rsa -b 2048 -m PEM -N secret -f {k}", "secret"},
      {"k_rsa_pem_plain", "ssh-keygen -q -t rsa -b 2048 -m PEM -N '' -f {k}", ""},
      {"k_rsa_p8", "ssh-keygen -q -t rsa -b 2048 -m PKCS8 -N secret -f {k}", "secret"},
      {"k_ec_p8v2",
       "openssl ecparam -name prime256v1 -genkey -noout -out {k}.raw && openssl pkcs8 -topk8 -v2 aes-256-cbc "
       "-passout pass:secret -in {k}.raw -out {k} && chmod 600 {k}.raw && ssh-keygen -y -f {k}.raw > {k}.pub",
       "secret"},
      {"k_rsa_scrypt",
       "openssl genrsa -out {k}.raw 2048 && openssl pkcs8 -topk8 -scrypt -passout pass:secret -in {k}.raw -out {k} "
       "&& chmod 600 {k}.raw && ssh-keygen -y -f {k}.raw > {k}.pub",
       "secret"},
  };
  for (const auto& c : cases) {
    std::string k = g_sshd->add_key(c.name, c.make);
    g_sshd->authorize(k + ".pub");
    SftpClient cl = client();
    cl.private_key_path = k;
    cl.private_key_passphrase = c.pass;
    auto r = sftp_test_connection(cl, "");
    EXPECT_TRUE(r) << c.name << ": " << r.error();
    // Only encrypted keys have these two cases. A missing passphrase must be reported as a load
    // failure, while for a wrong one any failure is accepted.
    if (*c.pass) {
      cl.private_key_passphrase = "";
      auto no = sftp_test_connection(cl, "");
      ASSERT_FALSE(no) << c.name;
      EXPECT_TRUE(no.error().starts_with("加载 SSH 私钥失败 (")) << c.name << ": " << no.error();
      cl.private_key_passphrase = "wrong";
      EXPECT_FALSE(sftp_test_connection(cl, "")) << c.name;
    }
  }
  // The SSH library cannot sign with an Ed25519 key read from PKCS#8: refused at load, with a reason.
  std::string edp8 = g_sshd->add_key("k_ed_p8", "openssl genpkey -algorithm ed25519 -out {k}");
  // The key is not authorised, which does not matter: loading fails before it could be offered.
  SftpClient ed = client();
  ed.private_key_path = edp8;
  // The loader's reason is quoted in each half of the load error.
  EXPECT_EQ(sftp_test_connection(ed, "").error(),
            "加载 SSH 私钥失败 (" + edp8 + "): 不支持 PKCS#8 格式的 Ed25519/Ed448 私钥，请使用 OpenSSH 格式 / "
            "Failed to load the SSH private key (" + edp8 + "): Ed25519 and Ed448 private keys in PKCS#8 format are "
            "not supported; use the OpenSSH format");
  // -traditional gives the older PEM form, whose DEK-Info header names the cipher and its IV.
  std::string aes256 = g_sshd->add_key("k_aes256", "openssl genrsa -aes256 -passout pass:secret -traditional -out {k} 2048");
  auto text = run_capture("cat " + aes256);
  ASSERT_NE(text.find("DEK-Info: AES-256-CBC"), std::string::npos);
  // The IV is random, so the expected text is built from the file: skip the 12 characters of
  // "AES-256-CBC," and take the 32 hex digits of the 16-byte IV.
  const std::string cipher = "AES-256-CBC," + text.substr(text.find("AES-256-CBC,") + 12, 32);
  // Calls the loader directly, without the server. The passphrase is right, so the refusal can
  // only concern the cipher.
  EXPECT_EQ(prepare_private_key(text, std::string("secret")).error(),
            "不支持的 PEM 加密方式: " + cipher + " / Unsupported PEM encryption: " + cipher);
}

TEST_F(Sshd, FileOperationsEndToEnd) {
  SftpClient c = client();
  // Drops the leading slash, "/tmp/x/files" becoming "tmp/x/files"; the checks on the local disk
  // below show that the client still resolves it from the root.
  c.base_path = (g_sshd->tmp.dir / "files").string().substr(1);
  std::filesystem::create_directories(g_sshd->tmp.dir / "files");
  auto fs = make_sftp_fs(c);
  std::string big(kRemoteReadCap, 'z');
  // One odd byte among equal ones, so that blocks put back in the wrong order would show in the
  // comparison.
  big[12345] = 'A';
  // Neither a nor a/b exists yet, so the write has to create the parent folders.
  ASSERT_TRUE(fs->write_file("a/b/big.bin", big));
  EXPECT_EQ(std::filesystem::file_size(g_sshd->tmp.dir / "files/a/b/big.bin"), kRemoteReadCap);
  auto back = fs->read_file("a/b/big.bin");
  ASSERT_TRUE(back) << back.error();
  EXPECT_TRUE(*back == big);
  // One byte over the cap: writing it succeeds, and only the read is refused.
  ASSERT_TRUE(fs->write_file("a/b/big.bin", big + "!"));
  EXPECT_EQ(fs->read_file("a/b/big.bin").error(), "SFTP 文件体积超过 64 MB 限制 / SFTP file exceeds 64 MB limit");
  ASSERT_TRUE(fs->create_dir("newdir"));
  EXPECT_TRUE(fs->create_dir("newdir").error().starts_with("SFTP MKDIR 失败 ("));
  auto list = fs->list_dir("", std::nullopt);
  ASSERT_TRUE(list);
  // The listing goes down into subfolders and counts folders as entries.
  EXPECT_EQ(list->size(), 4u);  // a, a/b, a/b/big.bin, newdir
  ASSERT_TRUE(fs->delete_path("newdir", true));
  ASSERT_TRUE(fs->delete_path("a/b/big.bin", false));
  EXPECT_FALSE(std::filesystem::exists(g_sshd->tmp.dir / "files/a/b/big.bin"));
  // Folder a still holds b, so this shows that deleting a folder does not remove its contents.
  EXPECT_TRUE(fs->delete_path("a", true).error().starts_with("SFTP 删除失败 ("));
}

TEST_F(Sshd, UnreachableAndStalledServers) {
  SftpClient c = client();
  // Nothing listens on the port once free_port() returns, so the connection is refused at once
  // rather than timing out.
  c.port = std::uint16_t(free_port());
  std::string addr = "127.0.0.1:" + std::to_string(c.port);
  EXPECT_TRUE(sftp_test_connection(c, "").error().starts_with("无法连接 SFTP 服务器 (" + addr + "): ")) ;
  // A listener that accepts and never speaks: the deadline, not a marker.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // The kernel completes connections from the backlog without accept(), so the client connects and
  // then waits for an SSH banner that never comes.
  listen(fd, 4);
  socklen_t len = sizeof a;
  // bind was given port 0, so the chosen port must be read back before the client can aim at it.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  c.port = ntohs(a.sin_port);
  addr = "127.0.0.1:" + std::to_string(c.port);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(sftp_test_connection(c, "").error(),
            "连接 SFTP 服务器超时 (" + addr + ") / SFTP connection timed out (" + addr + ")");
  // An upper bound only: the client must give up by its own deadline within 20 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  close(fd);
}

// Needs its own server, since the subsystem line is fixed when start() writes the config. Key and
// pin are valid, so login succeeds and the failure comes from the subsystem request.
TEST(SshdWithoutSftp, RefusedSubsystem) {
  TestSshd sshd;
  sshd.with_sftp = false;
  ASSERT_TRUE(sshd.start());
  std::string key = sshd.add_key("id", "ssh-keygen -q -t ed25519 -N '' -f {k}");
  sshd.authorize(key + ".pub");
  SftpClient c;
  c.host = "127.0.0.1";
  c.port = std::uint16_t(sshd.port);
  c.username = sshd.user;
  c.private_key_path = key;
  c.host_fingerprint = sshd.host_fingerprint;
  auto r = sftp_test_connection(c, "");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("启动 SFTP 子系统失败: ")) << r.error();
}
