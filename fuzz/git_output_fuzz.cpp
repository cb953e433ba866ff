// Git's log records as the history and search commands read them (commit texts come from the repository).
#include "fuzz_input.hpp"
#include "paravonix/git/git_runner.hpp"

using namespace paravonix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in{data, size};
  auto commits = git::parse_log_records(in.text());
  for (const auto& c : commits) (void)core::json::to_json(c);
  return 0;
}
