// paravonix-invoke NAME [JSON]: runs one command through the real dispatcher without a window and prints its
// result (exit 0) or its error text (stderr, exit 1). The arguments come from standard input when not given,
// since large texts do not fit in argv.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "paravonix/app/command_table.hpp"
#include "paravonix/app/headless.hpp"
#include "paravonix/app/service_origins.hpp"
#include "paravonix/platform/memory.hpp"

namespace app = paravonix::app;

namespace {

bool read_piecewise(std::string& args);

// Standard input as the argument text; false when it holds more than the limit, found out without reading it
// all. Reading also stops at the first byte that cannot begin JSON: the parser refuses the text there anyway.
bool read_arguments(std::string& args) {
  struct stat st {};
  const bool regular = ::fstat(0, &st) == 0 && S_ISREG(st.st_mode);
  if (regular && static_cast<std::uint64_t>(st.st_size) > app::kMaxArgumentTextBytes) return false;
  // A regular file is read straight into a text of its size (what is left of it past the offset): held once.
  const off_t at = regular ? ::lseek(0, 0, SEEK_CUR) : -1;
  if (at >= 0 && at <= st.st_size) {
    const std::size_t size = static_cast<std::size_t>(st.st_size - at);
    constexpr std::size_t kChunk = std::size_t{16} << 20;
    args.reserve(size + paravonix::core::json::kOwnedTextPadding);
    std::size_t got = 0;
    bool begun = false;
    while (got < size) {
      args.resize(std::min(size, got + kChunk));
      ssize_t n = ::read(0, args.data() + got, args.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      // Reading stops at a first byte that cannot begin JSON, as below.
      if (!begun) {
        const std::size_t first = args.find_first_not_of(" \t\r\n");
        if (first >= got) continue;
        begun = true;
        if (!app::can_begin_json(args[first])) break;
      }
    }
    args.resize(got);
    // A file that grew while it was read: the rest as from a pipe.
    if (got == size && !read_piecewise(args)) return false;
  } else if (!read_piecewise(args)) {
    return false;
  }
  if (args.find_first_not_of(" \t\r\n") == std::string::npos) args = "{}";
  return true;
}

// The rest of standard input appended to `args`; false past the limit.
bool read_piecewise(std::string& args) {
  // Read in pieces joined once at the end, each let go as it is copied: a string grown by doubling would hold
  // nearly twice the text at its last step.
  constexpr std::size_t kPiece = std::size_t{64} << 20;
  std::vector<std::string> pieces;
  std::size_t total = args.size();
  bool begun = args.find_first_not_of(" \t\r\n") != std::string::npos;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(0, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
    if (total > app::kMaxArgumentTextBytes) return false;
    if (pieces.empty() || pieces.back().size() + static_cast<std::size_t>(n) > kPiece) {
      pieces.emplace_back();
      pieces.back().reserve(kPiece);
    }
    pieces.back().append(buf, static_cast<std::size_t>(n));
    if (!begun) {
      const std::string& head = pieces.front();
      const std::size_t first = head.find_first_not_of(" \t\r\n");
      if (first == std::string::npos) continue;
      begun = true;
      if (!app::can_begin_json(head[first])) break;
    }
  }
  if (pieces.empty()) return true;
  if (pieces.size() == 1 && args.empty()) {
    args = std::move(pieces.front());
  } else {
    args.reserve(total + paravonix::core::json::kOwnedTextPadding);
    for (auto& piece : pieces) {
      args += piece;
      std::string().swap(piece);
    }
  }
  return true;
}
}  // namespace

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
  } else if (!read_arguments(args)) {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(app::kArgumentTextTooLarge.size()),
                 app::kArgumentTextTooLarge.data());
    return 1;
  }
  // Large arguments are copied and parsed into large buffers: worth huge pages; a small call is not.
  if (args.size() >= (std::size_t{1} << 20)) paravonix::platform::prefer_large_pages_for_one_run();
  paravonix::app::apply_test_service_environment();
  paravonix::app::install_content_readers();
  auto state = paravonix::app::make_headless_state();
  if (!state) {
    std::fprintf(stderr, "%s\n", state.error().c_str());
    return 1;
  }
  auto table = paravonix::app::make_command_table(state->get());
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
