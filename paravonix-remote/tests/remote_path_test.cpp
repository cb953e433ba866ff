#include <gtest/gtest.h>

#include <set>

#include "paravonix/remote/remote_fs.hpp"
#include "paravonix/remote/remote_path.hpp"
#include "paravonix/remote/sftp.hpp"

using namespace paravonix::remote;

// A ".." segment is dropped, not resolved: "a/../b" gives "a/b", not "b", so no input can climb
// above its root. Backslashes count as separators, and leading, trailing and doubled slashes
// vanish.
TEST(RemotePath, NormalizeJoinSplit) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"", ""}, {"/", ""}, {".", ""}, {"..", ""}, {"a\\b/./c//", "a/b/c"}, {"a/../b", "a/b"},
               {"//x/./y/", "x/y"}, {"\\\\srv\\share", "srv/share"}};
  for (const auto& c : cases) EXPECT_EQ(normalize_remote_path(c.in), c.out) << c.in;
  EXPECT_EQ(join_remote_path("", ""), "");
  EXPECT_EQ(join_remote_path("base/", "/rel"), "base/rel");
  EXPECT_EQ(join_remote_path("", "./a//b/"), "a/b");
  EXPECT_EQ(join_remote_path("a", ""), "a");
  auto s = split_path_at_last_slash("a/b/c");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->first, "a/b");
  EXPECT_EQ(s->second, "c");
  EXPECT_FALSE(split_path_at_last_slash("c"));
  EXPECT_TRUE(is_remote_path("  remote://abc/x "));
  EXPECT_FALSE(is_remote_path("REMOTE://abc"));
  EXPECT_FALSE(is_remote_path("remote:/abc"));
  EXPECT_EQ(remote_entry_path(" id ", ""), "remote://id");
  EXPECT_EQ(remote_entry_path("id", "a\\b"), "remote://id/a/b");
}

// A path that is not UTF-8 is written in the "%" form; every form reads back to the bytes it was made from, and a
// plain text (also one with "%" in it) keeps its meaning.
TEST(RemotePath, TextFormKeepsBytes) {
  struct Case {
    std::string bytes, text;
  } cases[] = {
      {"d/ok.txt", "remote://id/d/ok.txt"},
      {"100%/a%41.txt", "remote://id/100%/a%41.txt"},
      {"bad\xef\xbf\xbd.txt", "remote://id/bad\xef\xbf\xbd.txt"},
      {"bad\xff.txt", "remote://id%/bad%FF.txt"},
      {"bad\xfe.txt", "remote://id%/bad%FE.txt"},
      {"d\xc3/50%\xe9\u00e9.txt", "remote://id%/d%C3/50%25%E9\u00e9.txt"},
      {"d/a.txt \u3000", "remote://id%/d/a.txt%20%E3%80%80"},
      {" lead/x", "remote://id/ lead/x"},
      {"\t", "remote://id%/%09"},
  };
  // Two different byte paths must never share one text, or an action on one file would reach
  // another.
  std::set<std::string> texts;
  for (const auto& c : cases) {
    EXPECT_EQ(remote_entry_path(" id ", c.bytes), c.text);
    auto back = parse_remote_path(c.text);
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(back->id, "id");
    EXPECT_EQ(back->path, c.bytes) << c.text;
    EXPECT_TRUE(texts.insert(c.text).second);
  }
  // The form's escapes are strict; a NUL byte is no path; the id and the inner path read as before.
  for (const char* bad : {"remote://id%/a%", "remote://id%/a%4", "remote://id%/a%zz", "remote://id%/a%00b",
                          "remote://%/x", "remote://a%%/x", "remote://a%b/x", "remote:///x", "REMOTE://id/x"})
    EXPECT_FALSE(parse_remote_path(bad)) << bad;
  // The explicit length of 15 keeps the NUL and the "b" after it; a plain C string would end at
  // "a".
  EXPECT_FALSE(parse_remote_path(std::string("remote://id/a\0b", 15)));
  auto spaced = parse_remote_path("  remote:// abc /x\\y/./z/ ");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->id, "abc");
  EXPECT_EQ(spaced->path, "x/y/z");
  EXPECT_EQ(parse_remote_path("remote://abc")->path, "");
}

// With no base, a leading slash is kept and a relative path stays relative to the server's
// starting folder, "." when both are empty. With a base the result is absolute, even if the base
// was written without its slash.
TEST(RemotePath, SftpResolve) {
  EXPECT_EQ(resolve_sftp_path("", ""), ".");
  EXPECT_EQ(resolve_sftp_path("", "docs/a.txt"), "docs/a.txt");
  EXPECT_EQ(resolve_sftp_path("", "/etc/x"), "/etc/x");
  EXPECT_EQ(resolve_sftp_path("", "./a//b/"), "a/b");
  EXPECT_EQ(resolve_sftp_path("srv/data", "x"), "/srv/data/x");
  EXPECT_EQ(resolve_sftp_path("/srv", "a\\b"), "/srv/a/b");
  EXPECT_EQ(resolve_sftp_path("/srv", ""), "/srv");
}

TEST(RemotePath, Fingerprints) {
  // The result is the pin in comparable form: blanks and "=" padding go and the prefix becomes
  // upper case, but the base64 part keeps its case.
  EXPECT_EQ(fingerprint_matches("  sha256: AbC== "), "SHA256:AbC");
  EXPECT_EQ(fingerprint_matches("SHA256:xyz="), "SHA256:xyz");
  EXPECT_EQ(fingerprint_matches("xyz=="), "xyz");
  EXPECT_EQ(fingerprint_matches("   "), "");
  std::string blob = "\x00\x00\x00\x0bssh-ed25519";
  std::string fp = sftp_host_fingerprint(blob);
  EXPECT_TRUE(fp.starts_with("SHA256:"));
  // A SHA-256 digest has 32 bytes, which is 43 base64 characters without padding, after the 7 of
  // "SHA256:".
  EXPECT_EQ(fp.size(), 7u + 43u);
  EXPECT_TRUE(std::holds_alternative<HostKeyTrusted>(check_host_key("sha256:" + fp.substr(7) + "=", "a", blob)));
  // A blank pin means no key was accepted yet, which is a different outcome from a wrong key.
  EXPECT_TRUE(std::holds_alternative<HostKeyUntrusted>(check_host_key(" ", "a", blob)));
  // Without the prefix a pin never matches.
  auto m = check_host_key(fp.substr(7), "ssh-ed25519", blob);
  ASSERT_TRUE(std::holds_alternative<HostKeyMismatch>(m));
  EXPECT_EQ(std::get<HostKeyMismatch>(m).expected, fp.substr(7));
  EXPECT_EQ(untrusted_host_text("h", 22, {"ssh-ed25519", "SHA256:x"}).substr(0, 57),
            "[PARAVONIX_SFTP_UNTRUSTED_HOST|h|22|ssh-ed25519|SHA256:x]");
}

TEST(OpenRemoteClient, RequiredFieldsAndDefaults) {
  RemoteSecret none;
  RemoteProfile p;
  p.protocol = RemoteProtocol::sftp;
  EXPECT_EQ(open_remote_client(p, none).error(), "SFTP 主机地址不能为空 / SFTP host is required");
  p.host = " sftp://example.org/ ";
  EXPECT_EQ(open_remote_client(p, none).error(), "SFTP 用户名不能为空 / SFTP username is required");
  p.username = " me ";
  p.basePath = "/srv//data/";
  p.hostFingerprint = " SHA256:x ";
  auto c = make_sftp_client(p, {"pw", "pp", ""});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->host, "example.org");
  EXPECT_EQ(c->username, "me");
  EXPECT_EQ(c->port, 22);
  EXPECT_EQ(c->base_path, "srv/data");
  EXPECT_EQ(c->host_fingerprint, "SHA256:x");
  EXPECT_EQ(c->private_key_passphrase, "pp");

  RemoteProfile f;
  f.protocol = RemoteProtocol::ftps;
  EXPECT_EQ(open_remote_client(f, none).error(), "FTP 主机地址不能为空 / FTP host is required");
  f.host = "ftps://h/";
  f.username = "  ";
  f.useTls = false;
  auto fc = make_ftp_client(f, none);
  EXPECT_EQ(fc->host, "h");
  EXPECT_EQ(fc->port, 21);
  // The ftps protocol turns TLS on even though the profile says useTls = false.
  EXPECT_TRUE(fc->use_tls);
  EXPECT_EQ(fc->username, "anonymous");

  RemoteProfile w;
  w.protocol = RemoteProtocol::webdav;
  EXPECT_EQ(open_remote_client(w, none).error(), "WebDAV 服务器地址不能为空 / WebDAV host/URL is required");
  w.host = "dav.example";
  w.port = 443;
  // The port is left out when it is the scheme's default, 443 for https or 80 for http; 8443
  // stays.
  EXPECT_EQ(make_webdav_client(w, none)->base_url, "https://dav.example");
  EXPECT_FALSE(make_webdav_client(w, none)->authorization);
  w.port = 8443;
  EXPECT_EQ(make_webdav_client(w, none)->base_url, "https://dav.example:8443");
  w.useTls = false;
  w.port = 80;
  EXPECT_EQ(make_webdav_client(w, {"pw", "", ""})->base_url, "http://dav.example");
  // "OnB3" is base64 of ":pw": a password alone still yields credentials, with an empty user name.
  EXPECT_EQ(*make_webdav_client(w, {"pw", "", ""})->authorization, "Basic OnB3");

  RemoteProfile s3;
  s3.protocol = RemoteProtocol::s3;
  EXPECT_EQ(open_remote_client(s3, none).error(), "S3 存储桶名称 (Bucket) 不能为空 / S3 bucket name is required");
  s3.bucket = "b";
  s3.host = "http://minio.local:9000/path";
  s3.pathStyle = false;
  auto sc = make_s3_client(s3, none);
  EXPECT_EQ(sc->region, "us-east-1");
  // Without path style the bucket becomes the first host label; scheme and port are kept and
  // "/path" is dropped.
  EXPECT_EQ(sc->base_url, "http://b.minio.local:9000");
}
