// Commands of the text diff.
#include <optional>
#include <string>

#include "commands/registry.hpp"
#include "paravonix/diff/text_diff.hpp"

namespace paravonix::app {

void register_diff_commands(CommandTable& table) {
  // The result goes out through the codec's streaming writer (no JSON tree), which matters for huge diffs.
  table.add("diff_texts_cmd", CommandMode::task, {"left", "right", "options"},
            [](std::string left, std::string right,
               std::optional<diff::TextDiffOptions> options) -> std::expected<diff::TextDiffResult, std::string> {
              return diff::diff_texts(left, right, options.value_or(diff::TextDiffOptions{}));
            });
}

}  // namespace paravonix::app
