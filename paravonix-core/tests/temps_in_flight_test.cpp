#include "paravonix/core/temps_in_flight.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "paravonix/core/paths.hpp"
#include "paravonix/core/write_target.hpp"
#include "temp_dir.hpp"

namespace fs = std::filesystem;
using namespace paravonix::core;

namespace {

// The end of the process in the middle of a write: the temporaries are removed and the process goes.
std::error_code end_before_the_move(const fs::path&) {
  remove_temps_in_flight();
  ::_exit(0);
}

// Runs `child` in a process of its own (the removal closes the registry for good); its exit status.
int in_child(const std::function<int()>& child) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(child());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// A process that ends with writes under way takes their temporaries with it; the targets stay old (or new, for a
// write that got to its move), and a write begun after the end leaves nothing.
TEST(TempsInFlight, TheEndRemovesTheTemporariesOfWritesUnderWay) {
  struct Case {
    const char* what;
    std::function<int(const fs::path&)> child;
    const char* expect;
  };
  const Case cases[] = {
      {"atomic write ended before its move",
       [](const fs::path& f) {
         detail::set_temp_file_hook(end_before_the_move);
         (void)atomic_write_file(f, "new");
         return 1;
       },
       "old"},
      {"piecewise writer ended between pieces, then a write after the end",
       [](const fs::path& f) {
         auto w = CheckedFileWriter::open(f);
         if (!w || !w->append("new")) return 1;
         remove_temps_in_flight();
         const auto late = atomic_write_file(f.parent_path() / "late.txt", "late");
         if (late || late.error() != std::errc::operation_canceled) return 2;
         ::_exit(0);  // no destructors: the process ends here
       },
       "old"},
      {"write finished before the end",
       [](const fs::path& f) {
         if (!atomic_write_file(f, "new")) return 1;
         remove_temps_in_flight();
         return 0;
       },
       "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir t;
    const fs::path f = t.write("t.txt", "old");
    EXPECT_EQ(in_child([&] { return c.child(f); }), 0);
    EXPECT_EQ(slurp(f), c.expect);
    EXPECT_EQ(names_in(t.dir), std::set<std::string>{"t.txt"});
  }
}
