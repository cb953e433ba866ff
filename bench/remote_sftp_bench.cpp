// SFTP against a throw-away sshd on 127.0.0.1, each side timed in the same run:
//   256 MiB through our read loop (cap lifted) vs `sftp -b` getting the same file;
//   test_remote_profile_cmd through paravonix-invoke vs `sftp -b` with one `ls`.
// Prints both ratios. Own main: no Google Benchmark harness needed.
#include <signal.h>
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

#include "bench_util.hpp"
#include "paravonix/remote/sftp.hpp"

namespace fs = std::filesystem;
using bench::capture;
using bench::Clock;
using bench::free_port;
using bench::seconds;

// Starts a private sshd with fresh keys in a temporary directory and runs two comparisons against
// it. The first reads a 256 MiB file through the library and through sftp by turns and keeps the
// best of five. The second takes the mean of ten runs of a connection test, each a whole process,
// against a one-command sftp session. The keys must exist before the fingerprint is read and the
// server starts, and the server must be up before any client runs. The exit status reports failed
// operations, not missed targets.
int main(int argc, char** argv) {
  // Without an argument, the programs are looked for in a bin directory beside the one that holds
  // this executable.
  fs::path bin_dir = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
  if (argc > 1) bin_dir = argv[1];
  char tmpl[] = "/tmp/pv-bench-sftp-XXXXXX";
  fs::path dir = mkdtemp(tmpl);
  std::string d = dir.string();
  std::system(("ssh-keygen -q -t ed25519 -N '' -f " + d + "/host_key && ssh-keygen -q -t ed25519 -N '' -f " + d +
               "/id_client && cp " + d + "/id_client.pub " + d + "/authorized_keys").c_str());
  std::string fp = capture("ssh-keygen -l -E sha256 -f " + d + "/host_key.pub");
  // ssh-keygen prints the key size, the fingerprint and a comment with spaces between them. This
  // keeps the part from "SHA256:" up to the next space.
  fp = fp.substr(fp.find("SHA256:"), fp.find(' ', fp.find("SHA256:")) - fp.find("SHA256:"));
  int port = free_port();
  // StrictModes no turns off sshd's ownership and mode checks on the key file and the directories
  // above it, so the temporary directory can hold authorized_keys.
  std::ofstream(dir / "sshd_config") << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << d
                                     << "/host_key\nPidFile " << d << "/sshd.pid\nAuthorizedKeysFile " << d
                                     << "/authorized_keys\nStrictModes no\nUsePAM no\nPermitRootLogin yes\n"
                                     << "Subsystem sftp /usr/lib/openssh/sftp-server\nLogLevel ERROR\n";
  fs::create_directories("/run/sshd");
  pid_t pid = fork();
  if (pid == 0) {
    std::string cfg = d + "/sshd_config";
    // -D keeps sshd from detaching, so pid is still the server when it is killed at the end. The
    // full path is repeated as argv[0] because sshd insists on an absolute path to run itself
    // again.
    execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", cfg.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // A fixed half second for the server to begin listening; the port is not polled.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string user = capture("id -un");
  const std::uint64_t size = 256ull << 20;
  {
    // The inner scope closes the stream, so all 256 chunks of 1 MiB are flushed before anyone
    // reads the file.
    std::ofstream big(dir / "big.bin", std::ios::binary);
    std::string chunk(1 << 20, '\0');
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = char(i * 131 + 7);
    for (std::uint64_t i = 0; i < size >> 20; ++i) big.write(chunk.data(), std::streamsize(chunk.size()));
  }
  paravonix::remote::SftpClient c;
  c.host = "127.0.0.1";
  c.port = std::uint16_t(port);
  c.username = user;
  c.private_key_path = d + "/id_client";
  c.host_fingerprint = fp;
  // Drops the leading slash, so "/tmp/x" becomes "tmp/x". The JSON profile further down passes the
  // path with its slash.
  c.base_path = d.substr(1);
  // The host key is new in each run, so sftp accepts it unasked and leaves the user's known_hosts
  // alone. BatchMode makes it fail instead of waiting for a password.
  std::string ssh_opts = "-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR -o BatchMode=yes -i " + d +
                         "/id_client -P " + std::to_string(port);
  // The peer writes to /dev/null because the library's read stays in memory, so neither side pays
  // for a local disk write.
  std::ofstream(dir / "get.batch") << "get " << d << "/big.bin /dev/null\n";
  std::ofstream(dir / "ls.batch") << "ls " << d << "\n";

  bool ok = true;
  // Alternating runs, best of five each: a busy machine slows both sides alike.
  double ours = 1e30, peer = 1e30;
  for (int i = 0; i < 5; ++i) {
    ours = std::min(ours, seconds([&] {
      auto r = paravonix::remote::sftp_read_file(c, "big.bin", UINT64_MAX);
      // The length is checked so that a short read cannot count as a fast one.
      if (!r || r->size() != size) {
        std::fprintf(stderr, "read failed: %s\n", r ? "short" : r.error().c_str());
        ok = false;
      }
    }));
    peer = std::min(peer, seconds([&] {
      if (std::system(("sftp -q -b " + d + "/get.batch " + ssh_opts + " " + user + "@127.0.0.1 >/dev/null").c_str()) != 0)
        ok = false;
    }));
  }
  double mib = double(size >> 20);
  std::printf("read 256 MiB: ours %.0f MiB/s, sftp -b %.0f MiB/s, throughput ratio ours/sftp = %.2f (target >= 0.9)\n",
              mib / ours, mib / peer, peer / ours);

  std::string args = R"({"profile": {"id": "", "name": "", "protocol": "sftp", "host": "127.0.0.1", "port": )" +
                     std::to_string(port) + R"(, "username": ")" + user + R"(", "basePath": ")" + d +
                     R"(", "privateKeyPath": ")" + d + R"(/id_client", "hostFingerprint": ")" + fp + R"("}})";
  std::ofstream(dir / "args.json") << args;
  // The shell reads the JSON through $(cat ...) inside double quotes, so the quotes in the JSON
  // need no escaping. XDG_DATA_HOME keeps the command out of the user's own data.
  std::string invoke = "XDG_DATA_HOME=" + d + "/data " + (bin_dir / "paravonix-invoke").string() +
                       " test_remote_profile_cmd \"$(cat " + d + "/args.json)\" >/dev/null";
  // Times the whole batch and divides by n, so a slow run raises the result, unlike the
  // best-of-five above.
  auto mean = [](int n, auto f) {
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) f();
    return std::chrono::duration<double>(Clock::now() - t0).count() / n;
  };
  double test_cmd = mean(10, [&] { if (std::system(invoke.c_str()) != 0) ok = false; });
  double peer_ls = mean(10, [&] {
    if (std::system(("sftp -q -b " + d + "/ls.batch " + ssh_opts + " " + user + "@127.0.0.1 >/dev/null").c_str()) != 0) ok = false;
  });
  std::printf("connection test: invoke %.1f ms, sftp -b ls %.1f ms, time ratio invoke/sftp = %.2f (target <= 1.2)\n",
              test_cmd * 1000, peer_ls * 1000, test_cmd / peer_ls);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  fs::remove_all(dir);
  return ok ? 0 : 1;
}
