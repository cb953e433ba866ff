/*
 * Runs real server programs as child processes for the protocol tests. ServerProc forks the
 * program, polls its port until a connection succeeds, and stops it on destruction. The
 * certificate helper prepares files for servers that speak TLS.
 */
#pragma once
// Servers the protocol tests talk to, started on 127.0.0.1 for one suite and stopped with it.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "sshd_fixture.hpp"

inline bool port_open(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

struct ServerProc {
  pid_t pid = -1;
  bool start(const std::vector<std::string>& argv, int port, const std::string& log) {
    pid = fork();
    if (pid == 0) {
      setpgid(0, 0);
      FILE* f = freopen(log.c_str(), "w", stderr);
      (void)f;
      std::vector<char*> a;
      for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
      a.push_back(nullptr);
      execv(a[0], a.data());
      // Reached only if execv fails; _exit avoids running the test program's exit handlers in the
      // child.
      _exit(127);
    }
    // 200 tries 25 ms apart wait about five seconds. A child that exits early is reaped here and
    // pid reset, so the destructor signals nothing.
    for (int i = 0; i < 200; ++i) {
      if (port_open(port)) return true;
      int st;
      if (waitpid(pid, &st, WNOHANG) == pid) {
        pid = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  ~ServerProc() {
    if (pid > 0) {
      // The negative pid signals the whole group, including the server's own children; the second
      // call covers a child that has not reached setpgid yet.
      kill(-pid, SIGTERM);
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};

inline std::string servers_dir() { return std::string(PARAVONIX_SOURCE_ROOT) + "/paravonix-remote/tests/servers"; }

// A test CA and a server certificate for 127.0.0.1, made with the openssl tool.
inline bool make_test_certs(const std::filesystem::path& d) {
  std::string s = d.string();
  std::string cmd =
      "cd '" + s + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
      "-subj '/CN=Test CA' >/dev/null 2>&1 && "
      "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' >/dev/null 2>&1 && "
      "printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > ext.cnf && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 "
      "-extfile ext.cnf >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}
