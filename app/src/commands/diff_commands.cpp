// Commands of the text diff.
#include <optional>
#include <string>

#include "commands/registry.hpp"
#include "paravonix/diff/text_diff.hpp"

namespace paravonix::app {
// The diff is made while its result is written, so the rows of a large diff go out one by one.
struct DiffTextsAnswer {
  std::string left, right;
  diff::TextDiffOptions options;
};
}  // namespace paravonix::app

template <>
struct paravonix::core::json::Codec<paravonix::app::DiffTextsAnswer> {
  static void write(Writer& w, const paravonix::app::DiffTextsAnswer& a) {
    paravonix::diff::write_diff_texts(w, a.left, a.right, a.options);
  }
};

namespace paravonix::app {

void register_diff_commands(CommandTable& table) {
  table.add("diff_texts_cmd", CommandMode::task, {"left", "right", "options"},
            [](std::string left, std::string right,
               std::optional<diff::TextDiffOptions> options) -> std::expected<DiffTextsAnswer, std::string> {
              return DiffTextsAnswer{std::move(left), std::move(right), options.value_or(diff::TextDiffOptions{})};
            });
}

}  // namespace paravonix::app
