// Table comparison commands: two files or two texts compared as tables, cell edits written back to
// delimited text, and the table report page.
#include <optional>
#include <string>
#include <vector>

#include "commands/registry.hpp"
#include "commands/text_commands.hpp"
#include "paravonix/app/own_writes.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/virtual_path.hpp"
#include "paravonix/table/table_compare.hpp"
#include "paravonix/table/table_edit.hpp"
#include "paravonix/table/table_io.hpp"
#include "paravonix/table/table_report.hpp"
#include "paravonix/table/table_text.hpp"

namespace paravonix::app {
namespace {

using core::CoreError;
using table::TableCompareOptions;
using table::TableCompareResult;

// Registers the table commands and turns core errors into display strings for their callers.
// Comparison takes either two paths, which are first materialized so that virtual ones can be
// loaded like files, or two texts, which are parsed with the same options that the comparison
// uses. Cell edits go straight to the file at the given path, and the write is recorded with the
// file watcher's own writes. The report command renders a result handed in by the caller without
// comparing again, and reads the store only when it needs a locale.
std::string blank_trimmed(std::string_view s) {
  // Covers the space and the codes 9 to 13, tab to carriage return. Bytes of multibyte UTF-8
  // characters fall outside both tests, so such text is kept whole.
  auto ws = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string preference_locale(AppState& state) {
  // The locale is copied into the returned string while the guard is held; if the store can't be
  // read, "auto" stands in and the report is still produced.
  if (auto guard = state.store.read()) return (*guard)->preferences.locale;
  return "auto";
}

}  // namespace

void register_table_commands(CommandTable& table) {
  table.add("compare_table_files_cmd", CommandMode::task, {"leftPath", "rightPath", "options"},
            [](std::string left, std::string right,
               std::optional<TableCompareOptions> options) -> std::expected<TableCompareResult, std::string> {
              // The false turns off allow-missing, so a side that doesn't exist is reported as an
              // error and not compared as an empty table.
              auto l = core::materialize_virtual_path(left, false);
              if (!l) return std::unexpected(core::display_core_error(l.error()));
              auto r = core::materialize_virtual_path(right, false);
              if (!r) return std::unexpected(core::display_core_error(r.error()));
              auto res = table::load_and_compare_tables(l->path, r->path, options.value_or(TableCompareOptions{}));
              if (!res) return std::unexpected(core::display_core_error(res.error()));
              return std::move(*res);
            });
  table.add("compare_table_texts_cmd", CommandMode::task, {"leftText", "rightText", "isJson", "options"},
            [](std::string left, std::string right, bool is_json,
               std::optional<TableCompareOptions> options) -> std::expected<TableCompareResult, std::string> {
              // One set of options serves both parses and the comparison, so the two sides are
              // always split with the same delimiter and header setting.
              const TableCompareOptions o = options.value_or(TableCompareOptions{});
              auto l = table::parse_table_text(left, is_json, o.delimiter, o.hasHeader);
              if (!l) return std::unexpected(core::display_core_error(l.error()));
              auto r = table::parse_table_text(right, is_json, o.delimiter, o.hasHeader);
              if (!r) return std::unexpected(core::display_core_error(r.error()));
              auto res = table::compare_tables(*l, *r, o);
              if (!res) return std::unexpected(core::display_core_error(res.error()));
              return std::move(*res);
            });
  table.add("save_table_cell_edits_cmd", CommandMode::task, CommandWrites::files,
            {"path", "delimiter", "hasHeader", "edits", "allowInvalidBytes"},
            [](AppState& state, std::string path, std::optional<std::string> delimiter, bool has_header,
               std::vector<table::TableCellEdit> edits,
               std::optional<bool> allow_invalid_bytes) -> std::expected<std::uint64_t, std::string> {
              // Recorded once before the write and once after, so a watcher event arriving at
              // either moment finds a record. A path that doesn't resolve is simply not recorded
              // here.
              if (auto p = core::resolve_user_path(path)) record_own_write(state.file_watch->ownWrites, *p);
              if (is_read_only_virtual_path(path))
                return std::unexpected(core::display_core_error(CoreError::permission_denied(
                    "无法直接修改只读虚拟路径表格 / Cannot save edits to read-only virtual path")));
              // Leaving out allowInvalidBytes means false, so the caller has to ask for it
              // explicitly.
              auto n = table::save_table_cell_edits(path, delimiter, has_header, edits,
                                                    allow_invalid_bytes.value_or(false));
              if (!n) return std::unexpected(core::display_core_error(n.error()));
              // Reached only when the edits were saved; a failed save has already returned with
              // just the first record made.
              if (auto p = core::resolve_user_path(path)) record_own_write(state.file_watch->ownWrites, *p);
              return *n;
            });
  table.add("export_table_diff_html_cmd", CommandMode::task,
            {"result", "leftLabel", "rightLabel", "onlyDiffs", "locale"},
            [](AppState& state, TableCompareResult result, std::string left_label, std::string right_label,
               bool only_diffs, std::optional<std::string> locale) -> std::expected<std::string, std::string> {
              std::string loc = locale ? blank_trimmed(*locale) : std::string();
              // A locale that is absent or blank falls back to the preference: "  " trims to ""
              // and takes the stored value, while " en " is used as "en".
              if (loc.empty()) loc = preference_locale(state);
              return table::render_table_diff_html(result, left_label, right_label, only_diffs, loc);
            });
}

}  // namespace paravonix::app
