/*
 * Carries out a planned three-way folder merge, turning plan entries into copies, text merges, new
 * folders, deletions or recorded conflicts below one output root. Resolved locations are compared
 * first, so the run ends before it creates anything when the output holds an input or lies inside
 * one. Copies and merges then happen in plan order, while deletions gather in two lists and run
 * after the loop, files before folders. A failure on one entry goes into the shared report and the
 * loop moves on; the checks up front and the creation of the output root are what can end the run
 * with an error.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "paravonix/core/archive_kind.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/file_kind.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/virtual_path.hpp"
#include "paravonix/diff/merge.hpp"
#include "paravonix/fs/folder_merge.hpp"
#include "paravonix/fs/folder_sync.hpp"
#include "paravonix/fs/path_ops.hpp"
#include "paravonix/platform/trash.hpp"
#include "ops/dir_walk.hpp"

namespace paravonix::fs {

namespace stdfs = std::filesystem;
using core::CoreError;

namespace {

// Takes the value as an argument because callers save errno before they close a descriptor, and
// close may overwrite it.
CoreError errno_error(int e) { return CoreError::io(std::error_code(e, std::generic_category())); }

core::CoreResult<stdfs::path> merge_source_path(const std::string& root, bool is_archive, const std::string& rel,
                                                const std::string& cleaned) {
  // An archive entry is addressed in one string: root "a.zip" and rel "docs/x.txt" give
  // "a.zip!/docs/x.txt", the form read_merge_source splits again. This branch cannot fail, while
  // the folder branch can.
  if (is_archive) return stdfs::path(root + "!/" + rel);
  return resolve_under_root(root, cleaned);
}

bool replaced_bytes(std::string_view raw, const core::DecodedText& d) {
  // U+FFFD in the text that the bytes did not spell themselves came from an undecodable sequence.
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  // Bytes that decode to text with U+FFFD in it give true when EF BF BD is nowhere in the raw
  // input. When the input spells that character itself the answer is false, and the caller's
  // second test, decoding the encoded result again, has to decide.
  return d.content.find(kReplacement) != std::string::npos && raw.find(kReplacement) == std::string_view::npos;
}

// Compares component by component, so /a/bc is not below /a/b although the text begins alike.
// Equal paths give false, which is what lets an output that is itself an input pass as a merge in
// place.
bool strictly_below(const stdfs::path& inner, const stdfs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i)
    if (i == inner.end() || *i != *o) return false;
  return i != inner.end();
}

// Where links lead: the existing part of the path made canonical, what does not exist yet appended to it.
std::optional<stdfs::path> canonical_with_rest(const stdfs::path& p, bool* exists) {
  // Climbs until canonical succeeds. With /data/link pointing to /mnt/d and nothing below it yet,
  // /data/link/new/x fails twice, then /data/link resolves and the result is /mnt/d followed by
  // new/x. The exists flag is true when no part had to be peeled off.
  stdfs::path existing = stdfs::absolute(p).lexically_normal(), rest;
  for (;;) {
    std::error_code ec;
    stdfs::path real = stdfs::canonical(existing, ec);
    if (!ec) {
      if (exists) *exists = rest.empty();
      return rest.empty() ? real : (real / rest).lexically_normal();
    }
    // Nothing is left to peel off once the root itself does not resolve; without this stop the
    // loop would never end.
    if (!existing.has_relative_path()) return std::nullopt;
    rest = existing.filename() / rest;
    existing = existing.parent_path();
  }
}

}  // namespace

std::optional<std::size_t> merge_output_holding_input(const stdfs::path& outputDir,
                                                      std::span<const stdfs::path> inputs) {
  bool exists = false;
  const auto out = canonical_with_rest(outputDir, &exists);
  // An output that does not exist yet cannot contain an input, so there is nothing to compare.
  if (!out || !exists) return std::nullopt;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    std::error_code ec;
    const stdfs::path in = stdfs::canonical(inputs[k], ec);
    // Gives the index of the first input found below the output, which the caller uses to name it
    // in the message. Inputs that do not resolve are passed over.
    if (!ec && strictly_below(in, *out)) return k;
  }
  return std::nullopt;
}

std::optional<std::size_t> merge_output_inside_input(const stdfs::path& outputDir,
                                                     std::span<const stdfs::path> inputs) {
  // Unlike the opposite check, this one needs an answer for an output still to be created, so the
  // missing tail of the path is kept and compared too.
  const auto out = canonical_with_rest(outputDir, nullptr);
  if (!out) return std::nullopt;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    std::error_code ec;
    // An archive input is a file, and nothing on disk can lie below it, so folders alone are
    // tested.
    if (!stdfs::is_directory(inputs[k], ec)) continue;
    const stdfs::path in = stdfs::canonical(inputs[k], ec);
    if (!ec && strictly_below(*out, in)) return k;
  }
  return std::nullopt;
}

core::CoreResult<std::string> read_merge_source(const stdfs::path& path) {
  const std::string text = core::display_path(path);
  // Archive entries return here; the size limit further down applies to files read from disk.
  if (auto split = core::split_archive_virtual_path(text)) return core::read_archive_entry(split->first, split->second);
  if (auto v = core::validate_user_path(path); !v) return std::unexpected(v.error());
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer. The type is then judged on
  // the open descriptor, so what was checked is also what gets read.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_error(errno));
  struct stat st {};
  const bool stat_ok = ::fstat(fd, &st) == 0;
  if (!stat_ok || !S_ISREG(st.st_mode)) {
    const int e = !stat_ok ? errno : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    return std::unexpected(errno_error(e));
  }
  std::string out;
  char buf[65536];
  // Stores at most one byte more than the limit. That extra byte is what tells a file of exactly
  // the limit, which is accepted, from a longer one, without reading the rest of a huge file.
  while (out.size() <= kMergeReadMaxBytes) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      return std::unexpected(errno_error(e));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(n),
                                                                     kMergeReadMaxBytes + 1 - out.size())));
  }
  ::close(fd);
  if (out.size() > kMergeReadMaxBytes)
    return std::unexpected(
        CoreError::too_large(fmt::format("{} 超过三方自动文本合并 16MB 上限 / Exceeds 16MB auto text merge limit", text)));
  return out;
}

core::CoreResult<FolderMergeReport> execute_folder_merge(const FolderMergePlan& plan, const stdfs::path& out,
                                                         bool permanent) {
  // The three roots and the output are validated before any of them is probed or created.
  for (const stdfs::path& p : {out, stdfs::path(plan.leftRoot), stdfs::path(plan.baseRoot), stdfs::path(plan.rightRoot)})
    if (auto v = core::validate_user_path(p); !v) return std::unexpected(v.error());
  const auto archive = [](const std::string& root) { return core::archive_kind_from_path(root).has_value(); };
  const bool left_ar = archive(plan.leftRoot), base_ar = archive(plan.baseRoot), right_ar = archive(plan.rightRoot);
  if (core::split_archive_virtual_path(core::display_path(out)) ||
      core::archive_kind_from_name(out.filename().string()))
    return std::unexpected(CoreError::permission_denied(
        fmt::format("输出目录不能是压缩包 / Output directory cannot be an archive: {}", out.string())));
  struct stat st {};
  // stat follows links, so an output that is a link to an existing folder is accepted. A path that
  // does not exist passes as well and is created below.
  if (::stat(out.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    return std::unexpected(CoreError::invalid_input(
        fmt::format("输出路径已存在且不是文件夹 / Output path is not a directory: {}", out.string())));
  // Writes and deletions below the output would change an input it holds (or, below an input, nest one level
  // deeper each run); only the output being an input itself is a merge in place.
  const stdfs::path roots[] = {plan.leftRoot, plan.baseRoot, plan.rightRoot};
  // Both placement checks have to come before create_directories, or a refused merge would already
  // have left a new folder inside an input.
  if (auto k = merge_output_holding_input(out, roots))
    return std::unexpected(CoreError::invalid_input(fmt::format(
        "输出文件夹 {} 包含输入 {}：合并会改写或删除它 / The output folder {} contains the input {}: the merge would "
        "overwrite or delete what it reads",
        core::display_path(out), roots[*k].string(), core::display_path(out), roots[*k].string())));
  if (auto k = merge_output_inside_input(out, roots))
    return std::unexpected(CoreError::invalid_input(fmt::format(
        "输出文件夹 {} 位于输入 {} 之内：每次合并都会深入一层 / The output folder {} lies inside the input {}: the merge "
        "would write into what it reads, one level deeper each run",
        core::display_path(out), roots[*k].string(), core::display_path(out), roots[*k].string())));
  std::error_code ec;
  stdfs::create_directories(out, ec);
  if (ec) return std::unexpected(CoreError::io(ec));

  FolderMergeReport rep;
  rep.outputRoot = core::display_path(out);
  // Deletions wait here until the loop is over: a folder can be removed once its files are gone,
  // and later entries may still read from the output when it is also an input.
  std::vector<DeferredDeletion> files, dirs;
  const auto path_of = [](const std::optional<SideFileMeta>& m) -> std::optional<std::string> {
    if (!m) return std::nullopt;
    return m->fullPath;
  };
  for (const auto& e : plan.entries) {
    // Errors name the entry by its own bytes, so that two names that show alike stay apart.
    const std::string& shown = e.relBytes.empty() ? e.relPath : e.relBytes;
    // A path that fails validation costs this entry alone; the error is recorded and the remaining
    // entries still run.
    auto cleaned = validate_relative_path(shown);
    if (!cleaned) {
      rep.errors.push_back(fmt::format("非法路径 {}: {}", shown, core::display_core_error(cleaned.error())));
      continue;
    }
    auto target = resolve_under_root(out, *cleaned);
    if (!target) {
      rep.errors.push_back(fmt::format("安全拦截 {}: {}", shown, core::display_core_error(target.error())));
      continue;
    }
    // Records the three source paths and the intended target so that the conflict can be resolved
    // later, and counts the entry as skipped. The optional paths stay empty for sides that lack
    // the file.
    const auto conflict = [&](std::string reason, bool isText) {
      rep.conflicts.push_back({e.relPath, std::move(reason), path_of(e.left), path_of(e.base), path_of(e.right),
                               core::display_path(*target), isText, e.relBytes});
      ++rep.skippedItems;
    };
    if (e.isDir) {
      switch (e.action) {
        case FolderMergeAction::takeLeft:
        case FolderMergeAction::takeRight:
        case FolderMergeAction::takeBase: {
          struct stat tst {};
          // Whatever already stands at the name leaves the entry uncounted, so createdDirs counts
          // new folders. lstat does not follow a link, so a dangling link counts as present.
          if (::lstat(target->c_str(), &tst) == 0) break;
          ec.clear();
          // Missing parents are created on the way, so a folder entry does not depend on its
          // parent coming earlier in the plan. A negative result is the negated errno.
          if (int fd = open_dir_beneath(out, target->lexically_relative(out), true); fd >= 0) ::close(fd);
          else ec = std::error_code(-fd, std::generic_category());
          if (ec) rep.errors.push_back(fmt::format("创建目录 {}: {}", shown, CoreError::io_message(ec)));
          else ++rep.createdDirs;
          break;
        }
        case FolderMergeAction::delete_:
          dirs.push_back({e.relPath, *target, out});
          break;
        case FolderMergeAction::unresolved:
          conflict(e.detail.value_or("目录冲突未解决 / Unresolved folder conflict"), false);
          break;
        default:
          ++rep.skippedItems;
          break;
      }
      continue;
    }
    // Shared by the three take actions. A plan that picks a side without metadata is reported as
    // an error, and nothing is written or deleted for it.
    const auto take = [&](const std::optional<SideFileMeta>& side, const std::string& root, bool ar, const char* label) {
      if (!side) {
        rep.errors.push_back(fmt::format("采用{0}失败（{0}缺失）: {1}", label, shown));
        return;
      }
      auto src = merge_source_path(root, ar, e.relPath, *cleaned);
      core::CoreResult<std::uint64_t> copied =
          src ? copy_path(*src, *target, out) : core::CoreResult<std::uint64_t>(std::unexpected(src.error()));
      if (!copied) {
        rep.errors.push_back(fmt::format("采用{} {}: {}", label, shown, core::display_core_error(copied.error())));
        return;
      }
      // In a merge in place, a file taken from the output's own root copies 0 bytes, because
      // copy_path sees source and target as the same file, yet it still counts as written.
      ++rep.writtenFiles;
      rep.bytesWritten += *copied;
    };
    switch (e.action) {
      case FolderMergeAction::takeLeft: take(e.left, plan.leftRoot, left_ar, "左侧"); break;
      case FolderMergeAction::takeRight: take(e.right, plan.rightRoot, right_ar, "右侧"); break;
      case FolderMergeAction::takeBase: take(e.base, plan.baseRoot, base_ar, "基准"); break;
      case FolderMergeAction::delete_: files.push_back({e.relPath, *target, out}); break;
      case FolderMergeAction::unresolved: conflict(e.detail.value_or("冲突未解决 / Unresolved conflict"), e.isText); break;
      case FolderMergeAction::skip: ++rep.skippedItems; break;
      case FolderMergeAction::mergeText: {
        if (core::is_document_name(e.relPath)) {
          conflict("文档格式不支持自动文本合并，请手动选择左侧、右侧或基准 / Document format cannot auto-merge as text; "
                   "choose Left, Right, or Base",
                   false);
          break;
        }
        const auto read_side = [&](const std::optional<SideFileMeta>& side, const std::string& root,
                                   bool ar) -> core::CoreResult<std::string> {
          // A side that lacks the file merges as empty text, so a file added on both sides is
          // compared against an empty base.
          if (!side) return std::string();
          auto src = merge_source_path(root, ar, e.relPath, *cleaned);
          if (!src) return std::unexpected(src.error());
          return read_merge_source(*src);
        };
        auto lb = read_side(e.left, plan.leftRoot, left_ar);
        auto bb = read_side(e.base, plan.baseRoot, base_ar);
        auto rb = read_side(e.right, plan.rightRoot, right_ar);
        // Reports the first failure in the order left, base, right; one unreadable side is enough
        // to leave the target untouched.
        const CoreError* failed = !lb ? &lb.error() : !bb ? &bb.error() : !rb ? &rb.error() : nullptr;
        if (failed) {
          rep.errors.push_back(fmt::format("读取合并源文件 {}: {}", shown, core::display_core_error(*failed)));
          break;
        }
        const auto lt = core::decode_text(*lb, std::nullopt);
        const auto bt = core::decode_text(*bb, std::nullopt);
        const auto rt = core::decode_text(*rb, std::nullopt);
        const auto merged = diff::merge_three_way(lt.content, bt.content, rt.content);
        if (merged.conflictCount > 0) {
          conflict(fmt::format("自动文本合并存在 {0} 处冲突 / {0} text merge conflict(s)", merged.conflictCount), true);
          break;
        }
        // The left side decides encoding, line endings and byte order mark of the result, whatever
        // the base and the right side use. This is why text from the right may have no spelling in
        // the output encoding, the case the check below catches.
        const std::string bytes = core::encode_text_for_save(merged.mergedText, lt.encoding,
                                                             core::line_ending_name(lt.line_ending), lt.has_bom);
        // Written only when reading it back gives the merged text: no "&#N;" stand-ins, no replaced input bytes.
        const bool lossy = replaced_bytes(*lb, lt) || replaced_bytes(*bb, bt) || replaced_bytes(*rb, rt) ||
                           core::decode_text(bytes, lt.encoding).content != merged.mergedText;
        // A lossy result becomes a conflict, not an error, and the target keeps its present
        // content.
        if (lossy) {
          conflict(fmt::format("合并结果无法用 {0} 编码无损写出 / Merged text cannot be written losslessly in {0}",
                               lt.encoding),
                   true);
          break;
        }
        // Beneath the output root through folder descriptors: a folder swapped for a link since the check above
        // redirects nothing.
        if (auto w = write_file_beneath(out, stdfs::path(*cleaned), bytes); !w) {
          const auto& err = w.error();
          rep.errors.push_back(fmt::format("写入自动合并 {}: {}", shown,
                                           err.kind == core::CoreErrorKind::Io ? err.message : core::display_core_error(err)));
          break;
        }
        ++rep.writtenFiles;
        ++rep.autoMergedFiles;
        rep.bytesWritten += bytes.size();
        break;
      }
    }
  }
  // What an earlier run cut short left in the Trash goes first, whether or not this run moves anything there.
  if (!permanent) platform::trash()->sweep(out);
  // A folder whose whole content the plan deletes goes as one entry, so that it restores whole.
  if (!permanent) rep.deletedItems += trash_whole_folders(files, dirs);
  // Runs before the folder loop, because a folder still holding a file planned for deletion would
  // not be empty.
  auto outcome = delete_sync_files(files, permanent);
  rep.deletedItems += outcome.deleted;
  rep.skippedItems += outcome.skipped;
  for (auto& t : outcome.errors) rep.errors.push_back(std::move(t));
  // Children have to go before their parents: a/b is removed first, and then a can be found empty.
  sort_dirs_deepest_first(dirs);
  RootCursors cursors;
  for (const auto& d : dirs) {
    auto r = delete_empty_dir(d.fullPath, permanent, d.root, cursors.of(d.root));
    if (!r) rep.errors.push_back(fmt::format("删除目录 {}: {}", d.relPath, core::display_core_error(r.error())));
    else if (*r) ++rep.deletedItems;
    else ++rep.skippedItems;
  }
  return rep;
}

}  // namespace paravonix::fs
