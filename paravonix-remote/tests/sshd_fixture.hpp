/*
 * Runs a private sshd as a child process so that tests can log in over loopback. start() writes
 * the host key, config and an empty authorized_keys into the temporary folder, picks a port, forks
 * the server and waits until it accepts TCP. Set with_sftp before start(), since the config is
 * written there. Client keys are made and authorised afterwards, and the destructor ends the
 * child.
 */
#pragma once
// A throw-away sshd on 127.0.0.1 with its own config, host key and authorized keys; stopped with the suite.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "temp_dir.hpp"

// Collects stdout only; the exit status is dropped, and a failed popen gives the same empty string
// as a silent command.
inline std::string run_capture(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  pclose(f);
  return out;
}

// Binding with port 0 lets the kernel choose, and getsockname reads the choice back. The socket is
// closed before the return, so nothing listens on the port until a caller does.
inline int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  close(fd);
  return port;
}

struct TestSshd {
  TempDir tmp;
  int port = 0;
  pid_t pid = -1;
  std::string host_fingerprint;  // as ssh-keygen -l -E sha256 prints it
  std::string user;
  bool with_sftp = true;

  bool start() {
    auto d = tmp.dir.string();
    if (std::system(("ssh-keygen -q -t ed25519 -N '' -f '" + d + "/host_key' >/dev/null").c_str()) != 0) return false;
    std::string fp = run_capture("ssh-keygen -l -E sha256 -f '" + d + "/host_key.pub'");
    auto a = fp.find("SHA256:");
    // Cuts the second field: "256 SHA256:abc me@box (ED25519)" gives "SHA256:abc".
    host_fingerprint = fp.substr(a, fp.find(' ', a) - a);
    std::ofstream(tmp.dir / "authorized_keys");
    user = run_capture("id -un");
    while (!user.empty() && user.back() == '\n') user.pop_back();
    port = free_port();
    std::ofstream(tmp.dir / "sshd_config") << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << d
                                           << "/host_key\nPidFile " << d << "/sshd.pid\nAuthorizedKeysFile " << d
                                           << "/authorized_keys\nStrictModes no\nUsePAM no\nPermitRootLogin yes\n"
                                           << "PasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                                           << "MaxStartups 100\nMaxAuthTries 30\nLogLevel ERROR\n"
                                           << (with_sftp ? "Subsystem sftp /usr/lib/openssh/sftp-server\n" : "");
    std::filesystem::create_directories("/run/sshd");
    pid = fork();
    if (pid == 0) {
      std::string cfg = d + "/sshd_config";
      std::string log = d + "/sshd.log";
      // -D keeps sshd in the foreground, so pid stays the server itself and the destructor's
      // signal reaches it.
      execl("/usr/sbin/sshd", "/usr/sbin/sshd", "-D", "-f", cfg.c_str(), "-E", log.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // Up to 100 tries with 50 ms pauses, about 5 seconds; a child that failed to exec also ends
    // here as false.
    for (int i = 0; i < 100; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(std::uint16_t(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      close(fd);
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // Makes a client key with `cmd` ("{k}" stands for the key path) and authorises its public half.
  std::string add_key(const std::string& name, const std::string& cmd) {
    std::string k = (tmp.dir / name).string();
    std::string c = cmd;
    for (auto p = c.find("{k}"); p != std::string::npos; p = c.find("{k}")) c.replace(p, 3, k);
    // The parentheses make the redirection cover a whole && chain, not just its last command.
    EXPECT_EQ(std::system(("(" + c + ") >/dev/null 2>&1").c_str()), 0) << c;
    return k;
  }
  // Appends, so earlier keys stay valid; sshd reads the file at each login, which needs no
  // restart.
  void authorize(const std::string& pub_file) {
    std::ifstream in(pub_file);
    std::string line;
    std::getline(in, line);
    std::ofstream(tmp.dir / "authorized_keys", std::ios::app) << line << "\n";
  }

  // Runs before the members are destroyed, so the server is reaped while its folder still exists.
  ~TestSshd() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};
