// Git's log records as the history and search commands read them (commit texts come from the repository), and
// the filter settings git lists from the repository's configuration.
#include "fuzz_input.hpp"
#include "paravonix/core/process.hpp"
#include "paravonix/git/git_runner.hpp"

using namespace paravonix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in{data, size};
  auto commits = git::parse_log_records(in.text());
  for (const auto& c : commits) (void)core::json::to_json(c);
  // Each name is one git could hold: not empty, no NUL or line feed, and listed once.
  auto names = core::parse_repository_filter_names(in.text());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i].empty() || names[i].find_first_of(std::string_view("\0\n", 2)) != std::string::npos)
      fuzz::fail("filter name git cannot hold");
    for (std::size_t j = 0; j < i; ++j)
      if (names[i] == names[j]) fuzz::fail("filter name listed twice");
  }
  return 0;
}
