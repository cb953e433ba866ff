#pragma once
// The native save dialog as the commands that await one see it. The desktop shell installs its own provider;
// until then (and headless) the environment provider answers.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace paravonix::app {

struct SaveDialogRequest {
  std::string title;          // the full caption
  std::string suggestedName;  // file name only
  std::string filterName;
  std::vector<std::string> extensions;
};

class SaveDialogProvider {
 public:
  virtual ~SaveDialogProvider() = default;
  // The chosen path, none when the user cancelled, or an error text when the dialog gave no answer.
  virtual std::expected<std::optional<std::filesystem::path>, std::string> ask_save_path(const SaveDialogRequest& r) = 0;
};

// Test-only stand-in: answers from PARAVONIX_TEST_SAVE_DIALOG_PATH (set: that path; set and empty: cancelled;
// unset: no answer, "channel closed"). Never used once the shell installs its dialog.
class EnvSaveDialogProvider final : public SaveDialogProvider {
 public:
  std::expected<std::optional<std::filesystem::path>, std::string> ask_save_path(const SaveDialogRequest& r) override;
};

void set_save_dialog_provider(std::shared_ptr<SaveDialogProvider> provider);
std::shared_ptr<SaveDialogProvider> save_dialog_provider();

}  // namespace paravonix::app
