/*
 * Turns the command line into one of three outcomes. It copies the arguments, fills a TriageEnv
 * with the current folder and the shell callbacks, and hands both to triage_launch. The decision
 * that comes back is an exit code, a headless run or a desktop start. The signal settings come
 * before the triage, so they hold for whichever branch follows.
 */
#include "lib/app_main.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "cli/cli_options.hpp"
#include "cli/cli_runner.hpp"
#include "cli/cli_signals.hpp"
#include "paravonix/app/headless.hpp"
#include "lib/launch.hpp"
#include "shell/desktop_shell.hpp"
#include "shell_integration/context_menu.hpp"
#include "shell_integration/instance.hpp"
#include "shell_integration/shell_batch.hpp"

namespace paravonix::app {

int run_app(int argc, char** argv, AssetTable assets) {
  take_pdf_password_from_environment();
  // With SIGPIPE ignored, a write to a closed pipe fails with EPIPE instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // A byte patch past RLIMIT_FSIZE then fails with EFBIG and is rolled back instead of killing the process.
  std::signal(SIGXFSZ, SIG_IGN);
  const auto args = collect_args(argc, argv);
  TriageEnv env;
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  // On failure env.cwd stays empty, and relative launch paths are then left relative.
  if (!ec) env.cwd = cwd;
  env.forward = [](const CliLaunchArgs& a) { return forward_to_running_instance(a); };
  env.hooks.register_context_menu = [](const std::string& locale) { return register_context_menu(locale).has_value(); };
  env.hooks.unregister_context_menu = [] {
    unregister_context_menu();
    return true;
  };
  env.hooks.select_left = [](const std::string& path) { select_left_side(path); };
  env.hooks.read_saved_left_path = [] { return read_saved_left_path(ShellMenuPlaces::from_environment()); };
  env.hooks.collect_shell_batch = [](const std::string& path) { return collect_shell_batch(path); };
  env.hooks.remember_left = [](const std::string& path) { remember_left_side(path); };
  const LaunchDecision decision = triage_launch(args, env);
  if (const auto* exit_now = std::get_if<ExitNow>(&decision)) return exit_now->code;
  if (std::holds_alternative<RunHeadless>(decision)) {
    // args holds copies, so blanking argv here does not change what run_headless receives.
    blank_pdf_password_arguments(argc, argv);
    end_headless_runs_cleanly_on_signals();
    install_content_readers();
    run_headless(args, [](const CliOptions& o) { return run_cli(o); });
  }
  // WebDriver sessions of the window tests; only over a loopback inspector address.
  const char* inspector = std::getenv("WEBKIT_INSPECTOR_SERVER");
  const bool automation = !args.empty() && args[0] == "--automation" && inspector &&
                          std::string_view(inspector).starts_with("127.0.0.1:");
  // std::get throws for any other alternative, so the ExitNow and RunHeadless branches must have
  // left the function by now.
  return run_desktop_app(assets, std::get<StartDesktop>(decision).launch, automation);
}

}  // namespace paravonix::app
