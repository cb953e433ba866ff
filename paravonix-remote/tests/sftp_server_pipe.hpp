#pragma once
// A real /usr/lib/openssh/sftp-server on two pipes, rooted at a scratch folder: the packet layer and the
// file operations run against it without SSH.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "paravonix/remote/sftp.hpp"

inline constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";

struct SftpServerPipe {
  pid_t pid = -1;
  paravonix::remote::SftpSession session;

  explicit SftpServerPipe(const std::filesystem::path& start_dir) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) throw std::runtime_error("pipe");
    pid = fork();
    if (pid == 0) {
      dup2(to_child[0], 0);
      dup2(from_child[1], 1);
      close(to_child[1]);
      close(from_child[0]);
      if (chdir(start_dir.c_str()) != 0) _exit(126);
      execl(kSftpServer, kSftpServer, "-e", "-l", "QUIET", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    session.stream = paravonix::remote::make_fd_stream(from_child[0], to_child[1]);
  }
  ~SftpServerPipe() {
    session.stream.reset();
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
};
