// The three clients against real servers on loopback: pyftpdlib, vsftpd with FTPS, lighttpd's WebDAV, and an
// S3 stand-in that recomputes every signature with botocore.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "paravonix/remote/protocols.hpp"
#include "live_servers.hpp"

using namespace paravonix::remote;
namespace fs = std::filesystem;

namespace {

using live::FtpServer;
using live::FakeS3;
using live::Lighttpd;

// Reads the server's files straight from disk, so a check does not depend on the client's own read
// path. A file that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Marks folders with a trailing slash and sorts, so that comparisons do not depend on the order in
// which a server lists its entries.
std::vector<std::string> paths_of(const std::vector<RemoteEntry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.relPath + (e.isDir ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

// The pointer points into es and is valid only while that vector lives unchanged; nullptr means no
// entry has exactly this path.
const RemoteEntry* find_entry(const std::vector<RemoteEntry>& es, std::string_view rel) {
  for (const auto& e : es)
    if (e.relPath == rel) return &e;
  return nullptr;
}

// The same round of operations every protocol must pass: a nested write, the tree, depth 0, reads, the
// 64 MiB edge, folders and deletes.
void common_round(const RemoteFs& fs, bool big) {
  // The client's base folder must be empty at this point, as the first listing is compared whole.
  // Neither x nor x/y exists yet, so write_file has to provide the missing parents.
  ASSERT_TRUE(fs.write_file("x/y/z.txt", "hello\r\nworld")) << "write";
  ASSERT_TRUE(fs.write_file("top file.txt", "top"));
  // The explicit length keeps both bytes; without it the string would end at the leading NUL and
  // be empty.
  ASSERT_TRUE(fs.write_file("x/中 文.txt", std::string("\0\xff", 2)));
  auto all = fs.list_dir("", std::nullopt);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(paths_of(*all),
            (std::vector<std::string>{"top file.txt", "x/", "x/y/", "x/y/z.txt", "x/中 文.txt"}));
  const RemoteEntry* z = find_entry(*all, "x/y/z.txt");
  ASSERT_NE(z, nullptr);
  // 5 + 2 + 5 bytes: a transfer that rewrote the CRLF would change the size here and the content
  // read below.
  EXPECT_EQ(z->size, 12u);
  auto shallow = fs.list_dir("", 0);
  ASSERT_TRUE(shallow);
  EXPECT_EQ(paths_of(*shallow), (std::vector<std::string>{"top file.txt", "x/"}));
  // Paths are relative to the folder asked for, so the entry is y/ and not x/y/.
  auto sub = fs.list_dir("x", 0);
  ASSERT_TRUE(sub);
  EXPECT_EQ(paths_of(*sub), (std::vector<std::string>{"y/", "中 文.txt"}));
  EXPECT_EQ(fs.read_file("x/y/z.txt").value_or("?"), "hello\r\nworld");
  EXPECT_EQ(fs.read_file("x/中 文.txt").value_or("?"), std::string("\0\xff", 2));
  EXPECT_FALSE(fs.read_file("missing.txt"));
  auto t = fs.test_connection("x");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->sampleEntries, 2u);

  if (big) {
    // A file of exactly kRemoteReadCap bytes must still be read whole; with one byte more the read
    // must fail and name the limit instead of returning a cut-off file. Writing and deleting the
    // larger file still have to work.
    std::string edge(kRemoteReadCap, 'a');
    ASSERT_TRUE(fs.write_file("big.bin", edge));
    auto r = fs.read_file("big.bin");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->size(), kRemoteReadCap);
    edge.push_back('b');
    ASSERT_TRUE(fs.write_file("big.bin", edge));
    auto over = fs.read_file("big.bin");
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().find("64 MB"), std::string::npos) << over.error();
    EXPECT_TRUE(fs.delete_path("big.bin", false));
  }

  ASSERT_TRUE(fs.create_dir("made"));
  auto made = fs.list_dir("", 0);
  ASSERT_TRUE(made);
  EXPECT_NE(find_entry(*made, "made"), nullptr);
  EXPECT_TRUE(fs.delete_path("made", true));
  // Deleting the same file twice must fail the second time. The round leaves x with its two files
  // behind, and some callers go on to use them.
  EXPECT_TRUE(fs.delete_path("top file.txt", false));
  EXPECT_FALSE(fs.delete_path("top file.txt", false));
}

// ---- FTP ----

TEST(FtpLive, PyftpdlibWithMlsd) {
  FtpServer srv;
  ASSERT_TRUE(srv.start(true));
  auto fs = srv.client("tester", "s3cret", "/base/");
  // The local client named fs does not get in the way: a name before :: is looked up among
  // namespaces and types only. The folder has to exist before the first operation, not before the
  // client is made.
  fs::create_directories(srv.root / "base");
  common_round(*fs, true);
  // MLSD times come through.
  auto all = fs->list_dir("", std::nullopt);
  ASSERT_TRUE(all);
  // The bound is in milliseconds: a missing time of 0, or a present-day time left in seconds
  // (about 1.7 billion), would fall far below it.
  EXPECT_GT(find_entry(*all, "x/y/z.txt")->modifiedMs, 1'600'000'000'000);
  EXPECT_EQ(slurp(srv.root / "base/x/y/z.txt"), "hello\r\nworld");
  // RMD of a folder with contents: the server's refusal in the RMD text.
  auto rmd = fs->delete_path("x", true);
  ASSERT_FALSE(rmd);
  EXPECT_TRUE(rmd.error().starts_with("FTP RMD 失败: 550")) << rmd.error();
  // The folder x is still there from the round, and FTP reports making it again as an error,
  // whereas the WebDAV client counts that as success.
  auto mkd = fs->create_dir("x");
  ASSERT_FALSE(mkd);
  EXPECT_TRUE(mkd.error().starts_with("FTP MKD 失败: ")) << mkd.error();

  auto bad = srv.client("tester", "wrong")->list_dir("", 0);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("FTP 登录失败: ")) << bad.error();
  // Anonymous may read but not write.
  auto anon = srv.client("  ", "");
  // This client has no base folder, so it sees the earlier client's files under base/, and the
  // error text below shows the path from the server's root.
  auto listed = anon->list_dir("base", 0);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_NE(find_entry(*listed, "x"), nullptr);
  auto denied = anon->write_file("base/no.txt", "x");
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().starts_with("FTP 上传失败 (/base/no.txt): ")) << denied.error();

  RemoteProfile p;
  p.protocol = RemoteProtocol::ftp;
  p.host = "127.0.0.1";
  // No server is started on this port, so the connection itself fails, before any login.
  p.port = static_cast<std::uint16_t>(free_port());
  p.useTls = false;
  auto closed = (*open_remote_client(p, {}))->test_connection("");
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().starts_with("无法连接 FTP 服务器 (127.0.0.1:" + std::to_string(p.port) + "): "))
      << closed.error();
}

TEST(FtpLive, ListFallbackWithoutMlsd) {
  FtpServer srv;
  ASSERT_TRUE(srv.start(false));
  auto fs = srv.client();
  common_round(*fs, false);
  fs::create_directories(srv.root / "empty");
  // An empty folder must come back as a successful listing with no entries, not as an error.
  auto e = fs->list_dir("empty", std::nullopt);
  ASSERT_TRUE(e) << e.error();
  EXPECT_TRUE(e->empty());
}

TEST(FtpLive, WalkStopsAtTheCap) {
  FtpServer srv;
  // 26 folders with 1,000 files each make 26,026 entries. That total must stay above
  // kRemoteListCap for the test to mean anything; reaching the cap then ends the walk as a success
  // with exactly that many entries.
  for (int d = 0; d < 26; ++d) {
    fs::create_directories(srv.root / std::to_string(d));
    for (int f = 0; f < 1000; ++f) std::ofstream(srv.root / std::to_string(d) / std::to_string(f));
  }
  ASSERT_TRUE(srv.start(true));
  auto all = srv.client()->list_dir("", std::nullopt);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->size(), kRemoteListCap);
}

// An anonymous-only vsftpd that insists on TLS for both login and data. Its certificate is made
// anew in start, so clients trust it only while SSL_CERT_FILE names the ca.pem in the same folder.
struct Vsftpd {
  TempDir tmp;
  ServerProc proc;
  int port = free_port();
  fs::path root = tmp.folder("root");
  bool start() {
    if (!make_test_certs(tmp.dir)) return false;
    // vsftpd needs an existing empty folder to confine itself to, and the configuration below
    // names none, so the default path must be there. create_directories throws if the test may not
    // create it.
    fs::create_directories("/var/run/vsftpd/empty");
    fs::create_directories(root / "up");
    // Anonymous sessions run as an unprivileged user, who must be able to pass through the
    // temporary folder to reach root. Only up is opened for writing, so uploads have to go there.
    fs::permissions(tmp.dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(root / "up", fs::perms::all);
    std::ofstream(root / "hello.txt") << "hello";
    auto d = tmp.dir.string();
    // require_ssl_reuse makes the server reject a data connection that does not resume the TLS
    // session of the control connection. anon_umask=022 leaves uploads world-readable, which
    // vsftpd by default demands before an anonymous user may download them again.
    std::ofstream(tmp.dir / "vsftpd.conf")
        << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port
        << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\nanon_root=" << root.string()
        << "\nwrite_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_other_write_enable=YES\n"
           "anon_umask=022\nallow_writeable_chroot=YES\nseccomp_sandbox=NO\nxferlog_enable=YES\nlog_ftp_protocol=YES\n"
           "pasv_enable=YES\npasv_address=127.0.0.1\nssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
           "force_anon_data_ssl=YES\nrequire_ssl_reuse=YES\nssl_tlsv1=NO\nssl_sslv2=NO\nssl_sslv3=NO\n"
           "rsa_cert_file=" << d << "/server.pem\nrsa_private_key_file=" << d << "/server.key\n"
        << "vsftpd_log_file=" << d << "/vsftpd.log\n";
    return proc.start({"/usr/sbin/vsftpd", d + "/vsftpd.conf"}, port, d + "/stderr.log");
  }
  std::unique_ptr<RemoteFs> client() {
    RemoteProfile p;
    p.protocol = RemoteProtocol::ftps;
    p.host = "127.0.0.1";
    p.port = static_cast<std::uint16_t>(port);
    return std::move(*open_remote_client(p, {}));
  }
};

// Sets SSL_CERT_FILE for the scope (to none when given none), and puts back what was there.
struct CaEnv {
  // Empty means the variable was not set before, so the destructor removes it rather than setting
  // it to an empty text.
  std::optional<std::string> saved;
  explicit CaEnv(const fs::path* ca) {
    // The value is copied at once, because the pointer from getenv may not survive the setenv or
    // unsetenv that follows. The variable belongs to the whole process, so no other thread should
    // be reading the environment meanwhile.
    if (const char* v = std::getenv("SSL_CERT_FILE")) saved = v;
    if (ca) setenv("SSL_CERT_FILE", ca->c_str(), 1);
    else unsetenv("SSL_CERT_FILE");
  }
  ~CaEnv() {
    if (saved) setenv("SSL_CERT_FILE", saved->c_str(), 1);
    else unsetenv("SSL_CERT_FILE");
  }
};

TEST(FtpLive, VsftpdFtpsVerifiesTheServer) {
  Vsftpd srv;
  ASSERT_TRUE(srv.start());
  {
    // Without the test CA the certificate is not trusted, and nothing goes on in the clear.
    CaEnv system_roots(nullptr);
    auto untrusted = srv.client()->test_connection("");
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(untrusted.error().starts_with("FTPS TLS 握手失败: ")) << untrusted.error();
  }
  const fs::path ca_file = srv.tmp.dir / "ca.pem";
  // Stays in force until the test ends, so connections made by the later operations find the CA
  // too.
  CaEnv ca(&ca_file);
  auto fs = srv.client();
  auto t = fs->test_connection("");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(t->protocol, RemoteProtocol::ftps);
  EXPECT_EQ(t->summary, "FTPS 连接成功（当前目录 2 项） / FTPS connected (2 entries in the current folder)");
  auto all = fs->list_dir("", std::nullopt);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(paths_of(*all), (std::vector<std::string>{"hello.txt", "up/"}));
  EXPECT_EQ(fs->read_file("hello.txt").value_or("?"), "hello");
  // A TLS record carries at most 16,384 bytes, so this payload needs at least 19 of them. The
  // folder up/sub does not exist yet and has to be made by the upload.
  std::string payload(300'000, 'q');
  auto wrote = fs->write_file("up/sub/new file.bin", payload);
  ASSERT_TRUE(wrote) << wrote.error() << "\n" << slurp(srv.tmp.dir / "vsftpd.log");
  EXPECT_EQ(slurp(srv.root / "up/sub/new file.bin"), payload);
  EXPECT_EQ(fs->read_file("up/sub/new file.bin").value_or("?"), payload);
}

// ---- S3 ----

TEST(S3Live, SignedRoundAgainstBotocore) {
  FakeS3 srv;
  ASSERT_TRUE(srv.start());
  auto fs = srv.client();
  common_round(*fs, true);
  // The key mixes characters that URLs reserve, a space and a non-ASCII letter; the path sent and
  // the path signed must encode them alike or the signature fails.
  ASSERT_TRUE(fs->write_file("odd/a+b #%~ é.txt", "odd"));
  EXPECT_EQ(fs->read_file("odd/a+b #%~ é.txt").value_or("?"), "odd");
  // Every request the stand-in saw was signed as botocore signs it.
  std::string log = slurp(srv.tmp.dir / "sig.log");
  EXPECT_EQ(log.find("BAD"), std::string::npos) << log;
  // Comes from listing x under the default base root, with the slashes encoded. It also shows that
  // the log has content, which the absence of BAD alone would not.
  EXPECT_NE(log.find("prefix=root%2Fx%2F"), std::string::npos);

  auto wrong = srv.client("nope")->list_dir("", 0);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().starts_with("S3 ListObjectsV2 失败: HTTP 403")) << wrong.error();
}

TEST(S3Live, FoldersMarkersAndPages) {
  FakeS3 srv;
  ASSERT_TRUE(srv.start());
  auto fs = srv.client();
  ASSERT_TRUE(fs->create_dir("docs/sub"));
  ASSERT_TRUE(fs->write_file("docs/a.txt", "a"));
  ASSERT_TRUE(fs->write_file("docs/sub/b.txt", "b"));
  auto d0 = fs->list_dir("docs", 0);
  ASSERT_TRUE(d0) << d0.error();
  EXPECT_EQ(paths_of(*d0), (std::vector<std::string>{"a.txt", "sub/"}));
  auto d1 = fs->list_dir("docs", 1);
  ASSERT_TRUE(d1);
  EXPECT_EQ(paths_of(*d1), (std::vector<std::string>{"a.txt", "sub/", "sub/b.txt"}));

  // b.txt is still inside, so the S3 client refuses, while the WebDAV client deletes a folder with
  // its contents. The error names the full key, base included.
  auto full = fs->delete_path("docs/sub", true);
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "S3 DeleteObject 失败 (root/docs/sub): 目录不为空 / S3 DeleteObject failed (root/docs/sub): Folder is not empty");
  // A delete of unknown kind: a file by its key, a folder only when no such key exists, nothing as an error.
  ASSERT_TRUE(fs->delete_any_kind("docs/sub/b.txt"));
  // Works only now that b.txt is gone and the folder is empty; the same call further down finds
  // neither file nor folder and gives 404.
  ASSERT_TRUE(fs->delete_any_kind("docs/sub"));
  auto gone = fs->list_dir("docs", std::nullopt);
  ASSERT_TRUE(gone);
  EXPECT_EQ(paths_of(*gone), (std::vector<std::string>{"a.txt"}));
  auto none = fs->delete_any_kind("docs/sub");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "S3 DeleteObject 失败 (root/docs/sub): HTTP 404 / S3 DeleteObject failed (root/docs/sub): HTTP 404");

  // No key starts with this base. A prefix without objects still counts as connected, with 0
  // sampled.
  auto empty = srv.client("sec/ret+key", "nothing")->test_connection("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->summary, "S3 (bkt) 连接成功（采样 0 个对象） / S3 (bkt) connected (0 objects sampled)");
}

TEST(S3Live, ListingOverManyPages) {
  TempDir seed;
  seed.folder("root");
  // At S3's limit of 1,000 keys a page, 2,500 keys take three pages (1,000, 1,000 and 500), so a
  // client that ignored the continuation token would come up short. The root/ folder matches the
  // default base of profile.
  for (int i = 0; i < 2500; ++i) seed.write("root/k" + std::to_string(i), "");
  FakeS3 srv;
  ASSERT_TRUE(srv.start(seed.dir.string()));
  auto all = srv.client()->list_dir("", std::nullopt);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->size(), 2500u);
}

// ---- WebDAV ----

TEST(WebDavLive, LighttpdWithBasicAuth) {
  Lighttpd srv;
  ASSERT_TRUE(srv.start());
  fs::create_directories(srv.root / "base");
  auto fs = srv.client("pa:ss word", "base");
  common_round(*fs, true);
  // Finding the file on disk under its plain UTF-8 name shows that the encoded request path was
  // decoded to the name intended.
  EXPECT_EQ(slurp(srv.root / "base/x/中 文.txt"), std::string("\0\xff", 2));
  auto all = fs->list_dir("", std::nullopt);
  ASSERT_TRUE(all);
  EXPECT_GT(find_entry(*all, "x/y/z.txt")->modifiedMs, 1'600'000'000'000);
  ASSERT_TRUE(fs->create_dir("x"));  // exists: 405 counts as success
  // A collection goes with its contents.
  ASSERT_TRUE(fs->delete_path("x", true));
  EXPECT_FALSE(fs::exists(srv.root / "base/x"));

  auto denied = srv.client("wrong")->list_dir("", 0);
  ASSERT_FALSE(denied);
  EXPECT_TRUE(denied.error().starts_with("WebDAV PROPFIND 失败 (http://127.0.0.1:" + std::to_string(srv.port) +
                                         "/): HTTP 401"))
      << denied.error();
}

}  // namespace
