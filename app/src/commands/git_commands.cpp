// Commands of the Git compare view: file content, status and staging, compares, exports, summary,
// search, history, blame and conflict stages.
#include <cstdint>
#include <optional>
#include <string>

#include "commands/registry.hpp"
#include "commands/report_commands.hpp"
#include "paravonix/app/app_state.hpp"
#include "paravonix/app/own_writes.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/git/git_ops.hpp"

namespace paravonix::app {

namespace {

// The repository argument as a checked local path, then the body.
template <typename F>
auto with_repo(const std::string& repo, F&& body) -> decltype(shown(body(std::filesystem::path()))) {
  // A path that does not resolve ends the command here with a readable message, and the body is
  // never called.
  auto p = core::resolve_user_path(repo);
  if (!p) return std::unexpected(core::display_core_error(p.error()));
  // The declared return type comes from the same shown(body(...)) expression, unevaluated, so each
  // caller's lambda settles its own result type. That type must also accept std::unexpected with a
  // string, as the path failure above returns one.
  return shown(body(*p));
}

}  // namespace

// Most commands here are a thin lambda around with_repo. Their bodies capture the arguments by
// reference, which holds because with_repo calls the body before it returns. A command that needs
// the state, or the path for more than the Git call, spells out its steps and its return type.
void register_git_commands(CommandTable& table) {
  using std::filesystem::path;
  table.add("read_git_file_content_cmd", CommandMode::task, {"repoRoot", "gitRef", "relPath"},
            [](std::string repoRoot, std::string gitRef, std::string relPath) {
              return with_repo(repoRoot, [&](const path& p) { return git::read_git_file_at_ref(p.string(), gitRef, relPath); });
            });
  table.add("get_git_status_entries_cmd", CommandMode::task, {"repoRoot"}, [](std::string repoRoot) {
    return with_repo(repoRoot, [&](const path& p) { return git::get_git_status_entries(p); });
  });
  // Staging carries the CommandWrites::files mark, as do unstaging, checkout and saving a patch.
  // The commands that just read a repository leave it out.
  table.add("stage_git_file_cmd", CommandMode::task, CommandWrites::files, {"repoRoot", "relPath"}, [](std::string repoRoot, std::string relPath) {
    return with_repo(repoRoot, [&](const path& p) { return git::stage_git_file(p, relPath); });
  });
  table.add("unstage_git_file_cmd", CommandMode::task, CommandWrites::files, {"repoRoot", "relPath"},
            [](std::string repoRoot, std::string relPath) {
              return with_repo(repoRoot, [&](const path& p) { return git::unstage_git_file(p, relPath); });
            });
  table.add("checkout_git_file_cmd", CommandMode::task, CommandWrites::files, {"repoRoot", "sourceRef", "relPath"},
            [](AppState& state, std::string repoRoot, std::string sourceRef,
               std::string relPath) -> std::expected<void, std::string> {
              // Before and after, so the watcher ignores the overwrite whichever way the echo arrives.
              auto target = core::resolve_user_path(repoRoot);
              // The path is resolved here as well as in with_repo because the record needs the
              // full file path: a root of /r and a relPath of a/b.txt give /r/a/b.txt. A failed
              // resolve is not reported here, as with_repo meets the same failure and returns its
              // message.
              if (target) record_own_write(state.file_watch->ownWrites, *target / relPath);
              auto r = with_repo(repoRoot, [&](const path& p) { return git::checkout_git_file(p, sourceRef, relPath); });
              // The second record is made only after a checkout that succeeded; a failed one goes
              // back to the page with just the first.
              if (r && target) record_own_write(state.file_watch->ownWrites, *target / relPath);
              return r;
            });
  table.add("compare_git_refs_cmd", CommandMode::task, {"repoRoot", "leftRef", "rightRef"},
            [](std::string repoRoot, std::string leftRef, std::string rightRef) {
              return with_repo(repoRoot, [&](const path& p) { return git::compare_git_refs(p, leftRef, rightRef); });
            });
  // Takes the same arguments as the plain compare but goes to the three-dot one. In Git's notation
  // A...B starts from the merge base of A and B, so what changed on A alone since they parted
  // stays out of the result. Swapping the refs therefore changes more than the direction.
  table.add("compare_git_refs_merge_base_cmd", CommandMode::task, {"repoRoot", "leftRef", "rightRef"},
            [](std::string repoRoot, std::string leftRef, std::string rightRef) {
              return with_repo(repoRoot,
                               [&](const path& p) { return git::compare_git_refs_three_dot(p, leftRef, rightRef); });
            });
  table.add("find_git_merge_base_cmd", CommandMode::task, {"repoRoot", "leftRef", "rightRef"},
            [](std::string repoRoot, std::string leftRef, std::string rightRef) {
              return with_repo(repoRoot, [&](const path& p) { return git::find_git_merge_base(p, leftRef, rightRef); });
            });
  table.add("compare_git_commit_cmd", CommandMode::task, {"repoRoot", "commitHash"},
            [](std::string repoRoot, std::string commitHash) {
              return with_repo(repoRoot, [&](const path& p) { return git::compare_git_commit(p, commitHash); });
            });
  // Hands the patch to the page as a result. Saving to a file has its own command below, which
  // asks for the bytes instead.
  table.add("export_git_diff_patch_cmd", CommandMode::task, {"repoRoot", "leftRef", "rightRef"},
            [](std::string repoRoot, std::string leftRef, std::string rightRef) {
              return with_repo(repoRoot, [&](const path& p) { return git::export_git_diff_patch(p, leftRef, rightRef); });
            });
  // The patch that ends in a file holds git's exact bytes: it is written here, never passed through the page's text.
  table.add("save_git_diff_patch_cmd", CommandMode::task, CommandWrites::files, {"repoRoot", "leftRef", "rightRef", "path"},
            [](AppState& state, std::string repoRoot, std::string leftRef, std::string rightRef,
               std::string target) -> std::expected<std::string, std::string> {
              // The type is written in full here, and the last argument is called target although
              // the page sends it as "path": names are matched by position, and a parameter called
              // path would hide the alias declared at the top.
              auto bytes = with_repo(repoRoot, [&](const std::filesystem::path& p) {
                return git::export_git_diff_patch_bytes(p, leftRef, rightRef);
              });
              // The error is already a display string, since with_repo passed it through shown, so
              // it is moved on as it is. Returning here also means that a failed export never
              // touches the target file.
              if (!bytes) return std::unexpected(std::move(bytes.error()));
              return write_report_file(state, target, *bytes);
            });
  // The result comes back exactly as the compare returned it; the page is only rendered from it.
  table.add("export_git_diff_html_cmd", CommandMode::task, {"repoRoot", "result", "locale"},
            [](AppState& state, std::string repoRoot, git::GitCompareResult result,
               std::optional<std::string> locale) -> std::expected<std::string, std::string> {
              // The state and the page's optional wish together decide the language of the report.
              const std::string chosen = choose_report_locale(state, locale);
              // The repository path is wanted just as text for the page, so with_repo is not used.
              // A root that does not resolve still refuses the export.
              auto p = core::resolve_user_path(repoRoot);
              if (!p) return std::unexpected(core::display_core_error(p.error()));
              return git::render_git_diff_html(core::display_path(*p), result, chosen);
            });
  // The parameter is path_text and not path, because that name would hide the type alias which the
  // inner lambda needs for its own parameter.
  table.add("inspect_git_repo_cmd", CommandMode::task, {"path"}, [](std::string path_text) {
    return with_repo(path_text, [&](const path& p) { return git::inspect_git_repo(p); });
  });
  table.add("search_git_commits_cmd", CommandMode::task, {"repoRoot", "query", "allRefs", "maxCount"},
            [](std::string repoRoot, std::string query, std::optional<bool> allRefs, std::optional<std::uint64_t> maxCount) {
              return with_repo(repoRoot, [&](const path& p) {
                // The defaults stand in for missing arguments only: without maxCount the search
                // gets 80, while a maxCount of 0 is passed on as 0. Without allRefs it gets false.
                return git::search_git_commits(p, query, allRefs.value_or(false), maxCount.value_or(80));
              });
            });
  table.add("get_git_file_history_cmd", CommandMode::task, {"repoRoot", "relPath", "maxCount"},
            [](std::string repoRoot, std::string relPath, std::optional<std::uint64_t> maxCount) {
              // A missing maxCount becomes 30 here, lower than the 80 of the commit search; the
              // two defaults are separate.
              return with_repo(repoRoot,
                               [&](const path& p) { return git::get_git_file_history(p, relPath, maxCount.value_or(30)); });
            });
  table.add("get_git_file_blame_cmd", CommandMode::task, {"repoRoot", "gitRef", "relPath"},
            [](std::string repoRoot, std::string gitRef, std::string relPath) {
              return with_repo(repoRoot, [&](const path& p) { return git::get_git_file_blame(p, gitRef, relPath); });
            });
  // No revision is asked for: Git keeps the stages of a conflicted file in the index, not in a
  // commit.
  table.add("read_git_conflict_stages_cmd", CommandMode::task, {"repoRoot", "relPath"},
            [](std::string repoRoot, std::string relPath) {
              return with_repo(repoRoot, [&](const path& p) { return git::read_git_conflict_stages(p, relPath); });
            });
}

}  // namespace paravonix::app
