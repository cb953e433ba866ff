/*
 * Runs one local server process per fixture and makes clients that reach it. Each fixture picks a
 * free port and a temporary folder when it is built; start launches the process on that port,
 * profile puts the same port and matching credentials into connection settings, and client opens
 * them. Call start and check its result before using a client. The folder is declared ahead of the
 * process, so the process object is destroyed first.
 */
#pragma once
// The FTP, S3 and WebDAV servers of the live tests, each with the profile that reaches it.
#include <fstream>

#include "paravonix/remote/remote_fs.hpp"
#include "server_fixture.hpp"

namespace live {

using namespace paravonix::remote;
namespace fs = std::filesystem;

struct FtpServer {
  TempDir tmp;
  ServerProc proc;
  int port = free_port();
  fs::path root = tmp.folder("root");
  // The root folder exists from construction on, so a test can fill it before or after start. With
  // mlsd false the server is told to go without MLSD, which makes a client fall back to LIST.
  bool start(bool mlsd, bool bytes = false) {
    std::vector<std::string> argv{"/usr/bin/python3", servers_dir() + "/ftp_server.py", "--port", std::to_string(port),
                                  "--root", root.string()};
    if (!mlsd) argv.push_back("--no-mlsd");
    if (bytes) argv.push_back("--bytes");
    return proc.start(argv, port, (tmp.dir / "ftp.log").string());
  }
  std::pair<RemoteProfile, RemoteSecret> profile(const std::string& user = "tester", const std::string& pw = "s3cret",
                                   const std::string& base = "") {
    RemoteProfile p;
    p.protocol = RemoteProtocol::ftp;
    p.host = "ftp://127.0.0.1/";
    p.port = static_cast<std::uint16_t>(port);
    p.username = user;
    p.basePath = base;
    p.useTls = false;
    RemoteSecret s;
    s.password = pw;
    return {p, s};
  }
  // The arguments go on to profile, whose defaults fill in what is left out: a call with two
  // arguments sets the user and password and keeps the empty base.
  template <typename... A>
  std::unique_ptr<RemoteFs> client(A&&... a) {
    auto [p, s] = profile(std::forward<A>(a)...);
    return std::move(*open_remote_client(p, s));
  }
};

struct FakeS3 {
  TempDir tmp;
  ServerProc proc;
  int port = free_port();
  bool start(const std::string& seed = "") {
    std::vector<std::string> argv{"/usr/bin/python3", servers_dir() + "/fake_s3.py", "--port", std::to_string(port),
                                  "--bucket", "bkt", "--access-key", "AKIDTEST", "--secret-key", "sec/ret+key",
                                  "--region", "eu-central-1", "--log", (tmp.dir / "sig.log").string()};
    if (!seed.empty()) argv.insert(argv.end(), {"--seed", seed});
    return proc.start(argv, port, (tmp.dir / "s3.log").string());
  }
  // Bucket, region and key name must match the arguments in start, since region and secret enter
  // the signature. The default base puts keys under root/, which error texts and seeded keys in
  // the tests count on.
  std::pair<RemoteProfile, RemoteSecret> profile(const std::string& secret = "sec/ret+key", const std::string& base = "root") {
    RemoteProfile p;
    p.protocol = RemoteProtocol::s3;
    p.host = "127.0.0.1";
    p.port = static_cast<std::uint16_t>(port);
    p.useTls = false;
    p.pathStyle = true;
    p.bucket = "bkt";
    p.region = "eu-central-1";
    p.username = "AKIDTEST";
    p.basePath = base;
    RemoteSecret s;
    s.password = secret;
    return {p, s};
  }
  template <typename... A>
  std::unique_ptr<RemoteFs> client(A&&... a) {
    auto [p, s] = profile(std::forward<A>(a)...);
    return std::move(*open_remote_client(p, s));
  }
};

struct Lighttpd {
  TempDir tmp;
  ServerProc proc;
  int port = free_port();
  fs::path root = tmp.folder("dav");
  // `byte_urls`: paths that are not UTF-8 are served as their bytes (lighttpd answers them 400 while it normalises
  // URLs).
  bool start(bool byte_urls = false) {
    auto d = tmp.dir.string();
    // The name ends at the first colon; the rest of the line, with its own colon and space, is the
    // password that profile gives by default. The temporary stream closes at the semicolon, so the
    // file is complete before the server starts.
    std::ofstream(tmp.dir / "users") << "alice:pa:ss word\n";
    std::ofstream(tmp.dir / "lighttpd.conf")
        << "server.document-root = \"" << root.string() << "\"\nserver.port = " << port
        << "\nserver.bind = \"127.0.0.1\"\nserver.errorlog = \"" << d << "/error.log\"\n"
        << "server.modules = (\"mod_webdav\", \"mod_auth\", \"mod_authn_file\")\n"
           "webdav.activate = \"enable\"\nwebdav.is-readonly = \"disable\"\nauth.backend = \"plain\"\n"
           "auth.backend.plain.userfile = \""
        << d << "/users\"\nauth.require = ( \"/\" => ( \"method\" => \"basic\", \"realm\" => \"dav\", "
                "\"require\" => \"valid-user\" ) )\n"
        << (byte_urls ? "server.http-parseopts = ( \"url-normalize\" => \"disable\" )\n" : "");
    // -D keeps lighttpd in the foreground, so the process started here is the server itself.
    return proc.start({"/usr/sbin/lighttpd", "-D", "-f", d + "/lighttpd.conf"}, port, d + "/stderr.log");
  }
  std::pair<RemoteProfile, RemoteSecret> profile(const std::string& pw = "pa:ss word", const std::string& base = "") {
    RemoteProfile p;
    p.protocol = RemoteProtocol::webdav;
    p.host = "127.0.0.1";
    p.port = static_cast<std::uint16_t>(port);
    p.useTls = false;
    p.username = "alice";
    p.basePath = base;
    RemoteSecret s;
    s.password = pw;
    return {p, s};
  }
  template <typename... A>
  std::unique_ptr<RemoteFs> client(A&&... a) {
    auto [p, s] = profile(std::forward<A>(a)...);
    return std::move(*open_remote_client(p, s));
  }
};

}  // namespace live
