// The headless command line's run on outside files: a compare with its report, the exit-code check, a three-way
// merge, a patch apply and a sync plan, through the same entry the program uses (exit code, summary, report).
// Input: a mode byte (bits 0-2 the mode, the rest its flags), a byte of extensions and report format, the rules text, the left and right files as
// length-prefixed parts, then the third file (the base of a merge, the patch of an apply). Every path is in the
// scratch folder; syncs only plan (--dry-run) or update, never delete; $HOME and the XDG folders point into the
// scratch folder, so no workspace, trash or log of the user is touched.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_options.hpp"
#include "cli/cli_runner.hpp"
#include "fuzz_input.hpp"
#include "scratch_dir.hpp"

namespace app = paravonix::app;
namespace fs = std::filesystem;

using paravonix::fuzz::put_file;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& scratch = paravonix::fuzz::scratch_dir();
  static const bool env_set = [&] {
    for (const char* v : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
      const auto d = scratch / "env" / v;
      fs::create_directories(d);
      ::setenv(v, d.c_str(), 1);
    }
    ::unsetenv("PARAVONIX_POLICY_PATH");
    ::unsetenv("PARAVONIX_PDF_PASSWORD");
    return true;
  }();
  (void)env_set;
  const fs::path run = scratch / "run";
  std::error_code ec;
  fs::remove_all(run, ec);
  fs::create_directories(run);

  paravonix::fuzz::Input in{data, size};
  const std::uint8_t mode = in.take_byte(), shape = in.take_byte();
  const std::string rules(in.take_part());
  const auto left_bytes = in.take_part();
  const auto right_bytes = in.take_part();
  const auto third_bytes = in.text();

  static const char* const exts[] = {".txt", ".csv", ".json", ".html", ".docx", ".png", ".bin", ".rtf"};
  const std::string ext = exts[shape & 7];
  const fs::path left = run / ("left" + ext), right = run / ("right" + ext), third = run / ("third" + ext);
  std::vector<std::string> args;
  if (!rules.empty()) args.push_back("--rules=" + rules);
  static const char* const kinds[] = {nullptr, "text", "document", "table", "hex", "picture", "folder", nullptr};
  const char* kind = kinds[(shape >> 3) & 7];
  static const char* const reports[] = {"-", "out.html", "out.patch", "out.csv"};
  const std::string report = (shape >> 6) == 0 ? "-" : (run / reports[shape >> 6]).string();

  const int m = (mode & 7) % 6;
  switch (m) {
    case 0:
    case 1: {
      put_file(left, left_bytes);
      put_file(right, right_bytes);
      if (m == 0) args.insert(args.end(), {"--report", report});
      else args.insert(args.end(), {"--exit-code", "--quiet"});
      if (kind && kind != std::string("folder")) args.insert(args.end(), {"--kind", kind});
      args.insert(args.end(), {left.string(), right.string()});
      break;
    }
    case 2: {
      put_file(left, left_bytes);
      put_file(right, right_bytes);
      put_file(third, third_bytes);
      static const char* const policies[] = {"markers", "ours", "theirs", "fail"};
      args.insert(args.end(), {"--merge", left.string(), third.string(), right.string(), "--output",
                               (run / ("merged" + ext)).string(), "--conflict-policy", policies[(mode >> 3) & 3]});
      if (mode & 0x20) args.push_back("--dry-run");
      break;
    }
    case 3: {
      put_file(left, left_bytes);
      put_file(third, third_bytes);
      args.insert(args.end(), {"--apply-patch", third.string(), left.string(), "--output", (run / "patched").string(),
                               "--fuzz", std::to_string((mode >> 3) & 3)});
      if (mode & 0x20) args.push_back("--reverse");
      if (mode & 0x40) args.push_back("--dry-run");
      break;
    }
    case 4:
    case 5: {
      // Folders of the three files, two levels deep; a compare report or a sync.
      put_file(run / "L" / "a" / ("f" + ext), left_bytes);
      put_file(run / "L" / ("g" + ext), third_bytes);
      put_file(run / "R" / "a" / ("f" + ext), right_bytes);
      if (mode & 0x08) put_file(run / "R" / "b" / ("h" + ext), third_bytes);
      if (m == 4) {
        args.insert(args.end(), {"--report", report});
        if (mode & 0x10) args.insert(args.end(), {"--include", "*" + ext});
      } else {
        static const char* const presets[] = {"update-lr", "update-rl", "mirror-lr", "mirror-rl", "two-way"};
        const char* preset = presets[(mode >> 4) % 5];
        args.insert(args.end(), {"--sync", preset});
        // Only the update presets may act: the others could delete, and a deletion goes to the trash.
        if (std::string(preset).starts_with("update") ? (mode & 0x80) != 0 : true) args.push_back("--dry-run");
      }
      args.insert(args.end(), {(run / "L").string(), (run / "R").string()});
      break;
    }
  }
  std::string out, err;
  const app::CliRunner runner = [&](const app::CliOptions& o) {
    return app::run_cli(o, [&](std::string_view s) { out.append(s); });
  };
  const int code = app::run_headless_to(args, runner, out, err);
  if (code != app::kExitOk && code != app::kExitDifferent && code != app::kExitError)
    paravonix::fuzz::fail("the run ended with an exit code outside 0, 1 and 2");
  return 0;
}
