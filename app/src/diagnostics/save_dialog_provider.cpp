/*
 * Holds the process-wide save dialog provider behind a mutex and falls back to one that answers
 * from an environment variable.
 */
#include "paravonix/app/save_dialog_provider.hpp"

#include <cstdlib>
#include <mutex>

namespace paravonix::app {

namespace {
std::mutex g_mutex;
std::shared_ptr<SaveDialogProvider> g_provider;
}  // namespace

std::expected<std::optional<std::filesystem::path>, std::string> EnvSaveDialogProvider::ask_save_path(
    const SaveDialogRequest&) {
  // An unset variable gives an error, an empty one acts as a cancelled dialog, and other text is
  // the chosen path.
  const char* v = std::getenv("PARAVONIX_TEST_SAVE_DIALOG_PATH");
  if (!v) return std::unexpected(std::string("channel closed"));
  if (!*v) return std::optional<std::filesystem::path>{};
  return std::optional<std::filesystem::path>{std::filesystem::path(v)};
}

void set_save_dialog_provider(std::shared_ptr<SaveDialogProvider> provider) {
  std::lock_guard lock(g_mutex);
  g_provider = std::move(provider);
}

std::shared_ptr<SaveDialogProvider> save_dialog_provider() {
  std::lock_guard lock(g_mutex);
  // The default is made on first use, and again after a null provider was set.
  if (!g_provider) g_provider = std::make_shared<EnvSaveDialogProvider>();
  return g_provider;
}

}  // namespace paravonix::app
