// The command line as the program receives it (from a shell, a file manager or Git's tool settings): the headless
// options, the file-manager switches' paths and the launch paths. Input: the arguments separated by NUL bytes.
#include <string>
#include <vector>

#include "cli/cli_options.hpp"
#include "fuzz_input.hpp"
#include "lib/launch.hpp"

using namespace paravonix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Input in{data, size};
  const std::string_view text = in.text();
  std::vector<std::string> args;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t nul = text.find('\0', start);
    if (nul == std::string_view::npos) nul = text.size();
    args.emplace_back(text.substr(start, nul - start));
    start = nul + 1;
  }
  (void)app::is_headless_invocation(args);
  if (auto options = app::parse_cli_options(args)) (void)options;
  for (const auto& a : args) {
    (void)app::normalize_shell_path(a);
    (void)app::split_comma_list(a);
  }
  (void)app::next_shell_path(args, 1);
  // A folder that does not exist: no argument names an existing file, and nothing on disk is touched.
  (void)app::gather_launch_paths(args, std::filesystem::path("/nonexistent-paravonix-fuzz"));
  return 0;
}
