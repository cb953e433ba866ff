// FTP, S3 and WebDAV on loopback, each side timed in the same run:
//   compare_folders_cmd's remote body (local tree vs its server copy, timestampSize) against
//   `rclone check --size-only` over the same server, for 10,000 files in 100 folders;
//   a 64 MiB WebDAV file read and written to a local file (what a remote-to-local copy does) against `curl -o`.
// Servers: pyftpdlib, lighttpd's WebDAV, and the tests' S3 stand-in (unsigned requests here, since rclone's
// signature covers headers the stand-in does not rebuild). Own main; prints the ratios.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.hpp"
#include "commands/remote_folder_compare.hpp"
#include "paravonix/remote/remote_fs.hpp"
#include "remote_store/remote_store.hpp"

namespace fs = std::filesystem;
using bench::capture;
using bench::free_port;
using bench::seconds;
namespace pr = paravonix::remote;

namespace {

// Builds 10,000 small files, copies them under the roots of three loopback servers, starts each
// server as a child process and saves a connection profile for each in a temporary workspace. Each
// wanted case then runs the library and its peer program by turns and keeps the fastest of three
// runs. The copy case does the same with one large file from the WebDAV server. A failed run
// clears a flag that becomes the exit status, while a missed target shows only in the printed
// line. The profiles need the ports, and the timed cases need both the profiles and the running
// servers.
bool port_open(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Starts a server and returns once its port accepts a connection. It tries up to 400 times with 25
// ms between tries, about 10 seconds in all, and returns the pid even if the port never opened.
// argv[0] must be a full path, since execv does not search PATH, and port must be the one that
// argv gives the server.
pid_t spawn(const std::vector<std::string>& argv, int port) {
  pid_t pid = fork();
  if (pid == 0) {
    // The child leads its own process group, so that stop can signal it together with any helpers
    // it starts.
    setpgid(0, 0);
    if (!freopen("/dev/null", "w", stderr)) _exit(127);
    std::vector<char*> a;
    for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execv(a[0], a.data());
    // Reached only if execv fails. _exit skips the exit handlers and the buffered output that the
    // child copied from its parent.
    _exit(127);
  }
  for (int i = 0; i < 400 && !port_open(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  return pid;
}

// The negative pid addresses the whole group that spawn set up. The wait then reaps the leader, so
// no zombie is left.
void stop(pid_t pid) {
  kill(-pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Writes 100 folders of 100 files. Each body is 100 x's followed by the two indexes, so d = 3, f =
// 7 gives 102 bytes, and sizes run from 102 to 104.
void make_tree(const fs::path& root) {
  std::string body(100, 'x');
  for (int d = 0; d < 100; ++d) {
    fs::create_directories(root / ("d" + std::to_string(d)));
    for (int f = 0; f < 100; ++f)
      std::ofstream(root / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".txt")) << body << d << f;
  }
}

}  // namespace

// Usage: remote_protocols_bench [names]   names: a comma list of FTP, WebDAV, S3, copy (default: all)
int main(int argc, char** argv) {
  // The commas around the list make a name match only as a whole: "FTP,S3" becomes ",FTP,S3,",
  // which holds ",S3,". Matching is case-sensitive, and an empty string means that every case
  // runs.
  const std::string only = argc > 1 ? std::string(",") + argv[1] + "," : "";
  auto wanted = [&](const std::string& n) { return only.empty() || only.find("," + n + ",") != std::string::npos; };
  char tmpl[] = "/tmp/pv-bench-remote-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  const std::string d = dir.string();
  const std::string servers = std::string(PARAVONIX_SOURCE_ROOT) + "/paravonix-remote/tests/servers";
  fs::path ws = dir / "ws";
  fs::create_directories(ws);
  make_tree(dir / "local");
  fs::create_directories(dir / "ftp");
  fs::create_directories(dir / "dav");
  // A recursive copy creates the last folder of its target but not the parents, so ftp, dav and
  // seed/root are made first.
  fs::copy(dir / "local", dir / "ftp/copy", fs::copy_options::recursive);
  fs::copy(dir / "local", dir / "dav/copy", fs::copy_options::recursive);
  fs::create_directories(dir / "seed/root");
  fs::copy(dir / "local", dir / "seed/root/copy", fs::copy_options::recursive);

  int ftp_port = free_port(), dav_port = free_port(), s3_port = free_port();
  pid_t ftp = spawn({"/usr/bin/python3", servers + "/ftp_server.py", "--port", std::to_string(ftp_port), "--root",
                     d + "/ftp"},
                    ftp_port);
  // Both files are temporaries that close at the end of their statement, so they are complete on
  // disk before lighttpd starts.
  std::ofstream(dir / "users") << "alice:pw\n";
  std::ofstream(dir / "lighttpd.conf")
      << "server.document-root = \"" << d << "/dav\"\nserver.port = " << dav_port
      << "\nserver.bind = \"127.0.0.1\"\nserver.modules = (\"mod_webdav\", \"mod_auth\", \"mod_authn_file\")\n"
         "webdav.activate = \"enable\"\nauth.backend = \"plain\"\nauth.backend.plain.userfile = \""
      << d << "/users\"\nauth.require = ( \"/\" => ( \"method\" => \"basic\", \"realm\" => \"dav\", "
              "\"require\" => \"valid-user\" ) )\n";
  // -D keeps lighttpd in the foreground, so the pid from spawn remains the server's and stop can
  // reach it.
  pid_t dav = spawn({"/usr/sbin/lighttpd", "-D", "-f", d + "/lighttpd.conf"}, dav_port);
  pid_t s3 = spawn({"/usr/bin/python3", servers + "/fake_s3.py", "--port", std::to_string(s3_port), "--bucket", "bkt",
                    "--seed", d + "/seed"},
                   s3_port);

  auto add = [&](const std::string& id, pr::RemoteProtocol proto, int port, const std::string& user,
                 const std::string& pw) {
    pr::RemoteProfile p;
    p.id = p.name = id;
    p.protocol = proto;
    p.host = "127.0.0.1";
    p.port = std::uint16_t(port);
    p.useTls = false;
    p.username = user;
    p.bucket = "bkt";
    p.basePath = proto == pr::RemoteProtocol::s3 ? "root" : "";
    pr::RemoteSecret s;
    s.password = pw;
    if (!paravonix::app::save_remote_profile(ws, true, p, s)) std::fprintf(stderr, "profile %s not saved\n", id.c_str());
  };
  add("ftp", pr::RemoteProtocol::ftp, ftp_port, "tester", "s3cret");
  add("dav", pr::RemoteProtocol::webdav, dav_port, "alice", "pw");
  add("s3", pr::RemoteProtocol::s3, s3_port, "", "");

  paravonix::fs::FolderCompareOptions opts;
  opts.criteria = paravonix::fs::CompareCriteria::timestampSize;
  struct Case {
    const char* name;
    std::string root;
    // A complete rclone remote written out as a string, so no config file is needed. rclone
    // expects the password in the form that its own obscure command prints.
    std::string rclone_remote;
    // Printed beside the measured ratio and not enforced.
    double target;
  } cases[] = {
      {"FTP", "remote://ftp/copy",
       ":ftp,host=127.0.0.1,port=" + std::to_string(ftp_port) + ",user=tester,pass=" + capture("rclone obscure s3cret") +
           ":copy",
       1.5},
      {"WebDAV", "remote://dav/copy",
       ":webdav,url=\"http://127.0.0.1:" + std::to_string(dav_port) + "\",user=alice,pass=" + capture("rclone obscure pw") +
           ":copy",
       1.5},
      {"S3", "remote://s3/copy",
       ":s3,provider=Other,endpoint=\"http://127.0.0.1:" + std::to_string(s3_port) + "\",force_path_style=true,list_version=2:bkt/root/copy",
       1.0},
  };
  bool ok = true;
  for (const auto& c : cases) {
    if (!wanted(c.name)) continue;
    // Larger than any real run, so the first result always replaces it.
    double ours = 1e30, peer = 1e30;
    // Alternating runs, best of three each.
    for (int i = 0; i < 3; ++i) {
      ours = std::min(ours, seconds([&] {
        auto r = paravonix::app::compare_remote_folders((dir / "local").string(), c.root, opts, ws, true);
        // All 10,000 files must come out the same. A compare that stopped early or missed files
        // would otherwise pass for a fast one.
        if (!r || r->stats.sameFiles != 10'000) {
          std::fprintf(stderr, "%s compare: %s\n", c.name, r ? "not all same" : r.error().c_str());
          ok = false;
        }
      }));
      peer = std::min(peer, seconds([&] {
        // One recursive listing, as ours does (the stand-in serves ListObjectsV2 without delimiters).
        std::string extra = std::string(c.name) == "S3" ? " --fast-list" : "";
        // The empty config and the unset variable keep the user's own settings out of the run. The
        // remote contains double quotes, so it is wrapped in single quotes for the shell.
        std::string cmd = "env -u AWS_CA_BUNDLE rclone check --size-only" + extra + " --config /dev/null -q '" + d + "/local' '" + c.rclone_remote +
                          "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) {
          std::fprintf(stderr, "%s: rclone check failed\n", c.name);
          ok = false;
        }
      }));
    }
    std::printf("%-7s folder compare 10,000 files: ours %.3f s, rclone check %.3f s, ratio %.2fx (target <= %.1fx)\n",
                c.name, ours, peer, ours / peer, c.target);
  }

  if (wanted("copy")) {
    std::string big(64u << 20, '\0');
    // The bytes start 7, 138, 13 (269 mod 256) and repeat every 256, so the file is not one long
    // run of a single value.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = char(i * 131 + 7);
    std::ofstream(dir / "dav/big.bin", std::ios::binary) << big;
  // The path is resolved once, outside the timer. Opening the client is inside it, as curl also
  // has to connect on each run.
  auto resolved = paravonix::app::resolve_remote_path(ws, true, "remote://dav/big.bin");
  double ours = 1e30, peer = 1e30;
  for (int i = 0; i < 3; ++i) {
    // This covers the connection, reading the whole file into memory and writing it to disk.
    ours = std::min(ours, seconds([&] {
      auto client = pr::open_remote_client(resolved->profile, resolved->secret);
      auto bytes = (*client)->read_file(resolved->path);
      if (!bytes || bytes->size() != (64u << 20)) ok = false;
      else std::ofstream(dir / "ours.bin", std::ios::binary) << *bytes;
    }));
    peer = std::min(peer, seconds([&] {
      std::string cmd = "curl -s -u alice:pw -o '" + d + "/curl.bin' http://127.0.0.1:" + std::to_string(dav_port) +
                        "/big.bin";
      if (std::system(cmd.c_str()) != 0) ok = false;
    }));
  }
  // Throughput is size over time, so ours over the peer's turns into peer time over our time: 0.5
  // s against curl's 0.4 s gives 0.80.
  std::printf("WebDAV 64 MiB remote -> local: ours %.0f MiB/s, curl -o %.0f MiB/s, throughput ratio %.2fx (target >= 0.9x)\n",
              64 / ours, 64 / peer, peer / ours);
  }

  // The servers go first, so that none is still serving the directory while it is deleted.
  stop(ftp);
  stop(dav);
  stop(s3);
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
