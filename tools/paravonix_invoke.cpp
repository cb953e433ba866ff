// paravonix-invoke NAME [JSON]: runs one command through the real dispatcher without a window and prints its
// result (exit 0) or its error text (stderr, exit 1). The arguments come from standard input when not given,
// since large texts do not fit in argv.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>

#include "paravonix/app/headless.hpp"
#include "paravonix/app/service_origins.hpp"

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // A byte patch past RLIMIT_FSIZE then fails with EFBIG and is rolled back instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  if (argc < 2 || argc > 3) {
    std::fputs("usage: paravonix-invoke NAME [JSON]\n", stderr);
    return 2;
  }
  std::string name = argv[1];
  std::string args;
  if (argc == 3) {
    args = argv[2];
  } else {
    char buf[1 << 16];
    for (;;) {
      ssize_t n = ::read(0, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      args.append(buf, static_cast<std::size_t>(n));
    }
    if (args.find_first_not_of(" \t\r\n") == std::string::npos) args = "{}";
  }
  paravonix::app::apply_test_service_environment();
  auto state = paravonix::app::make_headless_state();
  auto table = paravonix::app::make_command_table(state.get());
  auto reply = table->call_json_owned(name, std::move(args), STDOUT_FILENO);
  if (!reply.ok) {
    std::fwrite(reply.text.data(), 1, reply.text.size(), stderr);
    std::fputc('\n', stderr);
    return 1;
  }
  std::fwrite(reply.text.data(), 1, reply.text.size(), stdout);
  std::fputc('\n', stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
