// Commands of the folder views that change files: sync plans and their execution, single-path operations and
// Base64 file writes. Each records the paths it changes so the file watcher does not echo them back.
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "commands/registry.hpp"
#include "commands/text_commands.hpp"
#include "file_watch/watcher.hpp"
#include "paravonix/app/diagnostics.hpp"
#include "paravonix/app/own_writes.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/write_target.hpp"
#include "paravonix/fs/folder_compare.hpp"
#include "paravonix/fs/folder_merge.hpp"
#include "paravonix/fs/folder_sync.hpp"
#include "paravonix/fs/path_ops.hpp"
#include "paravonix/platform/base64.hpp"
#include "paravonix/remote/remote_fs.hpp"
#include "remote_store/remote_store.hpp"

namespace paravonix::app {

namespace stdfs = std::filesystem;
using core::CoreError;

namespace {

// What a deletion did: the window words it (Trash or gone for good) from this, not from what it asked for.
struct DeletePathResult {
  // Remote deletions report true; local ones report the flag handed to fs::delete_fs_path, which
  // can be false although the request asked for true.
  bool permanent = false;
};
PARAVONIX_RECORD(DeletePathResult, PV_FIELD(permanent, core::json::req));

// Deletes a remote path: as a file, then as a folder when the client finds no such file.
std::expected<void, std::string> delete_remote(const stdfs::path& workspace, bool portable, std::string_view target) {
  // The helpers for remote paths already carry their errors as display strings, so these pass
  // through unchanged instead of going through fail(), which takes a CoreError.
  auto r = resolve_remote_path(workspace, portable, target);
  if (!r) return std::unexpected(r.error());
  auto client = remote::open_remote_client(r->profile, r->secret);
  if (!client) return std::unexpected(client.error());
  return (*client)->delete_any_kind(r->path);
}

// Holds the whole file in memory and opens a client of its own, so a copy from server to server
// opens two: one here and one in write_remote.
std::expected<std::string, std::string> read_remote(const stdfs::path& workspace, bool portable,
                                                    std::string_view path) {
  auto r = resolve_remote_path(workspace, portable, path);
  if (!r) return std::unexpected(r.error());
  auto client = remote::open_remote_client(r->profile, r->secret);
  if (!client) return std::unexpected(client.error());
  return (*client)->read_file(r->path);
}

// `bytes` is only a view: the caller keeps the buffer alive until the call returns, as
// copy_path_cmd does with its local string.
std::expected<void, std::string> write_remote(const stdfs::path& workspace, bool portable, std::string_view path,
                                              std::string_view bytes) {
  auto r = resolve_remote_path(workspace, portable, path);
  if (!r) return std::unexpected(r.error());
  auto client = remote::open_remote_client(r->profile, r->secret);
  if (!client) return std::unexpected(client.error());
  return (*client)->write_file(r->path, bytes);
}

// Takes the code as an argument instead of reading errno itself, so a caller can save errno before
// a cleanup call such as close overwrites it.
std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Reads until end of file instead of relying on a size from stat, so a file that grows meanwhile,
// or reports size 0 as those under /proc do, still comes out whole. Links are followed here,
// unlike in write_local_whole. A folder opens without error, but its first read fails with EISDIR,
// which is returned as the read error.
std::expected<std::string, std::string> read_local_whole(const stdfs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(fmt::format("读取本地文件失败: {0} / Could not read the local file: {0}", errno_text(errno)));
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A signal arrived before any data was read; nothing is lost, so the read is simply
      // repeated.
      if (errno == EINTR) continue;
      // Saved before close, which may set errno itself and so change the reason shown.
      const int e = errno;
      ::close(fd);
      return std::unexpected(fmt::format("读取本地文件失败: {0} / Could not read the local file: {0}", errno_text(e)));
    }
    // A read may return less than the buffer holds; only the first n bytes are valid in this
    // round.
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// The local end of a remote copy: never through a link, and atomically so a failure keeps the old file.
std::expected<void, std::string> write_local_whole(const stdfs::path& p, std::string_view bytes) {
  // lstat looks at the name itself, where stat would follow the link and never report one. A
  // target that does not exist yet makes lstat fail and passes on to be created.
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
    return std::unexpected(fmt::format("写入本地文件失败: 目标是符号链接: {0} / Could not write the local file: the target is a symbolic link: {0}",
                                       core::display_path(p)));
  std::error_code ec;
  stdfs::create_directories(p.parent_path(), ec);  // a failure shows in the write
  // Through the folder's descriptor: a link swapped in at the name after the check above is refused, not followed.
  const stdfs::path folder = p.parent_path().empty() ? stdfs::path(".") : p.parent_path();
  // O_DIRECTORY makes the open fail when the parent is a plain file. If create_directories failed
  // above and left no folder, that shows here as well.
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return std::unexpected(fmt::format("写入本地文件失败: {0} / Could not write the local file: {0}", errno_text(errno)));
  // The result is kept in `w` so the descriptor is closed on success and failure alike before the
  // error is looked at.
  auto w = core::write_file_at(dfd, p.filename().string(), bytes, p);
  ::close(dfd);
  if (!w) {
    // An Io error has one message, which fills both language halves; for other kinds
    // core_error_halves supplies the two halves separately. Both branches give a pair, so the
    // format call below needs no cases.
    const auto why = w.error().kind == core::CoreErrorKind::Io ? std::pair{w.error().message, w.error().message}
                                                               : core::core_error_halves(w.error());
    return std::unexpected(
        fmt::format("写入本地文件失败: {} / Could not write the local file: {}", why.first, why.second));
  }
  return {};
}

// The preference AND the request (absent = the preference): nothing goes for good unless both ask for it.
bool effective_permanent(AppState& state, std::optional<bool> requested) {
  // Starts as false, so when the store cannot be read the answer is "not permanent" whatever the
  // request says.
  bool pref = false;
  if (auto guard = state.store.read()) pref = (**guard).preferences.permanentDelete;
  // With the preference on, an absent request gives true and a request of false gives false. With
  // the preference off, even a request of true gives false.
  return pref && requested.value_or(pref);
}

// Follows links, so a link to a folder counts as a folder. A path that does not exist gives false,
// which is why callers must ask before a deletion and again after a copy.
bool is_folder(const stdfs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns std::unexpected rather than a full std::expected, so the same `return fail(...)` fits
// commands with different result types.
std::unexpected<std::string> fail(const CoreError& e) { return std::unexpected(core::display_core_error(e)); }

// Touch, create-folder and rename work on local files only: a remote path taken as a local relative one would name
// something else.
std::optional<std::unexpected<std::string>> refuse_remote(std::string_view path, std::string_view zh, std::string_view en) {
  // Empty means "go on": callers return the contained error only when there is one. They call this
  // before resolving the path as a local one.
  if (!is_remote_path(path)) return std::nullopt;
  return fail(CoreError::invalid_input(
      fmt::format("远程路径不支持{1}: {0} / {2} is not supported for remote paths: {0}", path, zh, en)));
}

// Three limits, applied in this order by decode_binary_payload: characters before blanks inside
// the text are removed, characters after that, and decoded bytes. The last is 64 * 1024 * 1024.
// That many bytes take 89,478,488 characters of padded Base64, 4 below the second limit, so text
// that passes the second check can still decode to slightly more than 64 MiB.
constexpr std::uint64_t kTrimmedBase64Max = 100'663'367;
constexpr std::uint64_t kBase64CharsMax = 89'478'492;
constexpr std::uint64_t kDecodedMax = 67'108'864;

// Looks for one blank at the front or the back of `s`. `len` is its size in bytes and is set only
// when the result is true, so the caller can cut a multi-byte character whole and never leave half
// of it behind.
bool is_unicode_blank_at_end(std::string_view s, bool front, std::size_t& len) {
  // ASCII blanks, NEL, NBSP and the U+2000 block cover what a data URL can carry around it.
  static constexpr std::string_view kMulti[] = {"\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
                                               "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
                                               "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
                                               "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                                               "\xE2\x81\x9F", "\xE3\x80\x80"};
  // front() and back() are undefined on an empty view. This also ends the loops in trim_unicode
  // when the text is nothing but blanks.
  if (s.empty()) return false;
  const char c = front ? s.front() : s.back();
  // The range from tab to carriage return covers codes 9 to 13, so vertical tab and form feed
  // count too.
  if (c == ' ' || (c >= '\t' && c <= '\r')) {
    len = 1;
    return true;
  }
  // These are UTF-8 byte sequences, so the whole sequence has to match; U+3000, for example, sets
  // `len` to 3.
  for (auto m : kMulti) {
    if (front ? s.starts_with(m) : s.ends_with(m)) {
      len = m.size();
      return true;
    }
  }
  return false;
}

// Copies nothing: the result points into the caller's text and is valid only as long as that text
// is. Text made only of blanks gives an empty view.
std::string_view trim_unicode(std::string_view s) {
  std::size_t len = 0;
  while (is_unicode_blank_at_end(s, true, len)) s.remove_prefix(len);
  while (is_unicode_blank_at_end(s, false, len)) s.remove_suffix(len);
  return s;
}

}  // namespace

// Accepts bare Base64 or a data URL and returns the raw bytes. Size is checked before each costly
// step (copying without blanks, then decoding) and once more on the result, so an oversized
// payload is turned away as early as possible. write_binary_file_cmd calls this before it touches
// the target.
core::CoreResult<std::string> decode_binary_payload(std::string_view content) {
  const CoreError too_large = CoreError::too_large(
      fmt::format("二进制内容超过大小上限 ({} MB) / Binary payload exceeds size limit", 64));
  std::string_view text = trim_unicode(content);
  // For "data:image/png;base64,AAAA" the marker is found at 14 and is 8 characters long, so 22
  // characters go and "AAAA" stays. The search starts at 5, just past "data:". Without the marker
  // the text is left whole for the decoder to judge.
  if (text.size() >= 5 && text.starts_with("data:")) {
    const auto at = text.find(";base64,", 5);
    if (at != std::string_view::npos) text.remove_prefix(at + 8);
  }
  if (text.size() > kTrimmedBase64Max) return std::unexpected(too_large);
  // Declared outside the block below because `text` may point into it until decoding is done.
  std::string stripped;
  // Only wrapped text pays for a copy; a payload without blanks is decoded straight from the
  // caller's buffer.
  const bool has_blank = text.find_first_of(" \t\n\f\r") != std::string_view::npos;
  if (has_blank) {
    stripped.reserve(text.size());
    for (char c : text)
      if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') stripped.push_back(c);
    text = stripped;
  }
  // Counted after the blanks are gone, so line breaks in a wrapped payload do not use up this
  // limit.
  if (text.size() > kBase64CharsMax) return std::unexpected(too_large);
  auto bytes = platform::decode_base64_strict(text);
  if (!bytes)
    return std::unexpected(CoreError::invalid_input("无效的 Base64 数据 / Invalid Base64 payload: " + bytes.error()));
  // The exact limit on bytes; the character limit above lets a few bytes too many through, as
  // 89,478,492 characters can hold up to 67,108,869 bytes.
  if (bytes->size() > kDecodedMax) return std::unexpected(too_large);
  return std::move(*bytes);
}

// Sets the modification time of an existing path to the given milliseconds since the epoch, or to
// now when none are given. A read-only file is made writable for the moment of the change and then
// gets its old mode back. The calling command records the own write; this function does not.
core::CoreResult<void> touch_local_path(const stdfs::path& p, std::optional<std::int64_t> timestamp_ms) {
  if (auto v = core::validate_user_path(p); !v) return v;
  if (auto g = fs::guard_archive_entry_write(p, "修改时间戳"); !g) return g;
  struct stat st {};
  // Besides refusing a missing path, this fetches the mode that is needed further down to restore
  // a read-only file.
  if (::stat(p.c_str(), &st) != 0) return std::unexpected(CoreError::not_found(p.string()));
  struct timespec when {};
  if (!timestamp_ms) {
    ::clock_gettime(CLOCK_REALTIME, &when);
  } else {
    const std::int64_t ms = *timestamp_ms;
    // Before 1601 (the earliest file time the folder views know) becomes the epoch itself.
    constexpr std::int64_t kMs1601 = -11'644'473'600'000;
    const std::int64_t v = ms < kMs1601 ? 0 : ms;
    std::int64_t sec = v / 1000;
    // Division in C++ rounds toward zero, but tv_nsec must lie between 0 and 999,999,999, so times
    // before the epoch borrow one second. For -1500 ms, sec is -1 and rem is -500; they become -2
    // and 500, and -2 s + 0.5 s is again -1.5 s.
    std::int64_t rem = v % 1000;
    if (rem < 0) rem += 1000, sec -= 1;
    when.tv_sec = static_cast<time_t>(sec);
    when.tv_nsec = static_cast<long>(rem * 1'000'000);
  }
  // Only the owner's write bit decides; the write bits of group and others are not looked at.
  const bool was_ro = (st.st_mode & S_IWUSR) == 0;
  // The open below asks for write access, which a read-only file would refuse its owner. The
  // result is ignored because a failure shows up in that open.
  if (was_ro) (void)fs::set_readonly_attribute(p, false);
  // O_NONBLOCK keeps a named pipe without a reader from blocking the command forever. Without
  // O_CREAT, a file that vanished since the stat is reported and not created anew.
  int fd = ::open(p.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  // Errors are collected here instead of returned at once, so the descriptor is closed and the old
  // mode restored on failure too.
  int err = 0;
  if (fd < 0) {
    err = errno;
  } else {
    // The first entry is the access time, which UTIME_OMIT leaves as it is; the second is the
    // modification time.
    const struct timespec times[2] = {{0, UTIME_OMIT}, when};
    if (::futimens(fd, times) != 0) err = errno;
    ::close(fd);
  }
  // Must come after futimens. A mode change does not alter the modification time just set. The
  // mask drops the file type bits, which st_mode carries beside the permissions.
  if (was_ro) (void)::chmod(p.c_str(), st.st_mode & 07777);
  if (err != 0) return std::unexpected(CoreError::io(std::error_code(err, std::generic_category())));
  return {};
}

// Each entry lists its argument names in the order of the lambda's parameters, with AppState left
// out, so the two have to be changed together. Commands that change local files record the paths
// as own writes before the change, since the watcher may report it while it is still under way,
// and again afterwards.
void register_file_ops_commands(CommandTable& table) {
  table.add("plan_folder_sync_cmd", CommandMode::task, {"leftRoot", "rightRoot", "preset", "options"},
            [](std::string leftRoot, std::string rightRoot, fs::SyncPreset preset,
               std::optional<fs::FolderCompareOptions> options) -> std::expected<fs::SyncPlan, std::string> {
              auto l = core::resolve_user_path(leftRoot);
              if (!l) return fail(l.error());
              auto r = core::resolve_user_path(rightRoot);
              if (!r) return fail(r.error());
              // Done before the comparison, so a refused pair of roots costs no walk through the
              // folders.
              if (auto nested = fs::check_sync_roots(*l, *r); !nested) return fail(nested.error());
              auto cmp = fs::compare_folders(*l, *r, fs::options_or_default(std::move(options)));
              if (!cmp) return fail(cmp.error());
              // Works on the comparison itself, so it has to run before the plan is built from it.
              fs::refuse_uncarried_names(*cmp);
              return fs::plan_folder_sync(*cmp, preset);
            });

  table.add("execute_folder_sync_cmd", CommandMode::task, CommandWrites::files, {"leftRoot", "rightRoot", "items", "permanentDelete"},
            [](AppState& state, std::string leftRoot, std::string rightRoot, std::vector<fs::SyncActionItem> items,
               std::optional<bool> permanentDelete) -> std::expected<fs::SyncExecutionReport, std::string> {
              // Settled once, before the run, so a preference changed while items are being
              // processed does not split the run into two kinds of deletion.
              const bool permanent = effective_permanent(state, permanentDelete);
              // Resolves the roots on its own and skips one that does not resolve; the checks
              // below then report that error to the caller.
              const auto mark_roots = [&] {
                for (const auto* root : {&leftRoot, &rightRoot})
                  if (auto p = core::resolve_user_path(*root)) record_own_write_prefix(state.file_watch->ownWrites, *p);
              };
              mark_roots();
              auto l = core::resolve_user_path(leftRoot);
              if (!l) return fail(l.error());
              auto r = core::resolve_user_path(rightRoot);
              if (!r) return fail(r.error());
              auto report = fs::execute_folder_sync(*l, *r, items, permanent);
              if (!report) return fail(report.error());
              mark_roots();
              // Items the plan could not read are failures of the run, as the command line counts them.
              const auto unreadable = static_cast<std::uint64_t>(
                  std::ranges::count_if(items, [](const fs::SyncActionItem& i) { return i.unreadable.value_or(false); }));
              // With no errors but 2 unreadable items the entry says "partial". The entry is
              // written before the report is moved out below, since it reads the report's counts.
              append_audit_entry(state, "folder_sync", report->errors.empty() && unreadable == 0 ? "ok" : "partial",
                                 {leftRoot, rightRoot},
                                 fmt::format("copied={}, deleted={}, skipped={}, bytes={}, permanent={}, unreadable={}",
                                             report->copiedFiles, report->deletedItems, report->skippedItems,
                                             report->bytesTransferred, permanent, unreadable));
              return std::move(*report);
            });

  table.add("compare_folders_three_way_cmd", CommandMode::task, {"leftRoot", "baseRoot", "rightRoot", "options"},
            [](AppState& state, std::string leftRoot, std::string baseRoot, std::string rightRoot,
               std::optional<fs::FolderCompareOptions> options) -> std::expected<fs::FolderMergePlan, std::string> {
              bool pref = false;
              if (auto guard = state.store.read()) pref = (**guard).preferences.permanentDelete;
              auto l = core::resolve_user_path(leftRoot);
              if (!l) return fail(l.error());
              auto b = core::resolve_user_path(baseRoot);
              if (!b) return fail(b.error());
              auto r = core::resolve_user_path(rightRoot);
              if (!r) return fail(r.error());
              auto plan = fs::compare_folders_three_way(*l, *b, *r, fs::options_or_default(std::move(options)));
              if (!plan) return fail(plan.error());
              fs::refuse_uncarried_names(*plan);
              // Carried in the plan so that execute_folder_merge_cmd gets it back as the request
              // and combines it with the preference of that moment. Files are deleted for good
              // only if the preference was on both at planning and at execution.
              plan->permanentDelete = pref;
              return std::move(*plan);
            });

  table.add("execute_folder_merge_cmd", CommandMode::task, CommandWrites::files, {"plan", "outputDir"},
            [](AppState& state, fs::FolderMergePlan plan,
               std::string outputDir) -> std::expected<fs::FolderMergeReport, std::string> {
              const bool permanent = effective_permanent(state, plan.permanentDelete);
              auto out = core::resolve_user_path(outputDir);
              if (!out) return fail(out.error());
              record_own_write_prefix(state.file_watch->ownWrites, *out);
              auto report = fs::execute_folder_merge(plan, *out, permanent);
              // Comes before the error check, because a merge that failed may already have written
              // some files.
              record_own_write_prefix(state.file_watch->ownWrites, *out);
              if (!report) return fail(report.error());
              // Conflicts do not make the run "partial"; only errors do. The number of conflicts
              // is in the details.
              append_audit_entry(state, "folder_merge", report->errors.empty() ? "ok" : "partial", {outputDir},
                                 fmt::format("written={}, auto_merged={}, deleted={}, conflicts={}",
                                             report->writtenFiles, report->autoMergedFiles, report->deletedItems,
                                             report->conflicts.size()));
              return std::move(*report);
            });

  table.add("touch_path_cmd", CommandMode::task, CommandWrites::files, {"target", "timestampMs"},
            [](AppState& state, std::string target,
               std::optional<std::int64_t> timestampMs) -> std::expected<std::monostate, std::string> {
              if (auto r = refuse_remote(target, "修改时间戳", "Changing the time stamp")) return *r;
              auto p = core::resolve_user_path(target);
              if (!p) return fail(p.error());
              record_own_write(state.file_watch->ownWrites, *p);
              auto r = touch_local_path(*p, timestampMs);
              // Recorded again before the result is checked, so a failed touch is covered as well:
              // it may have changed the file's mode for a moment.
              record_own_write(state.file_watch->ownWrites, *p);
              if (!r) return fail(r.error());
              return std::monostate{};
            });

  table.add("delete_path_cmd", CommandMode::task, CommandWrites::files, {"target", "permanent"},
            [](AppState& state, std::string target,
               std::optional<bool> permanent) -> std::expected<DeletePathResult, std::string> {
              // Has to come before resolve_user_path, which is for local paths. The
              // permanent-delete preference and the request play no part in this branch.
              if (is_remote_path(target)) {
                if (auto r = delete_remote(state.workspace_dir, state.portable, target); !r)
                  return std::unexpected(r.error());
                append_audit_entry(state, "delete_remote_path", "ok", {target}, "deleted remote path");
                // A server has no Trash: what is deleted there is gone.
                return DeletePathResult{true};
              }
              const bool flag = effective_permanent(state, permanent);
              auto p = core::resolve_user_path(target);
              if (!p) return fail(p.error());
              record_own_write(state.file_watch->ownWrites, *p);
              // Must be asked before the deletion, as is_folder gives false once the path is gone.
              // The prefix covers the events of everything inside the folder.
              if (is_folder(*p)) record_own_write_prefix(state.file_watch->ownWrites, *p);
              auto r = fs::delete_fs_path(*p, flag);
              record_own_write(state.file_watch->ownWrites, *p);
              if (!r) return fail(r.error());
              append_audit_entry(state, "delete_path", "ok", {target}, fmt::format("permanent={}", flag));
              return DeletePathResult{flag};
            });

  table.add("copy_path_cmd", CommandMode::task, CommandWrites::files, {"src", "dst"},
            [](AppState& state, std::string src, std::string dst) -> std::expected<std::uint64_t, std::string> {
              // If either end is remote, the content passes through memory as one file: read from
              // its side, then written to the other. Two local paths go to fs::copy_path below
              // instead.
              if (is_remote_path(src) || is_remote_path(dst)) {
                std::string bytes;
                if (is_remote_path(src)) {
                  auto b = read_remote(state.workspace_dir, state.portable, src);
                  if (!b) return std::unexpected(b.error());
                  bytes = std::move(*b);
                } else {
                  auto s = core::resolve_user_path(src);
                  if (!s) return fail(s.error());
                  auto b = read_local_whole(*s);
                  if (!b) return std::unexpected(b.error());
                  bytes = std::move(*b);
                }
                if (is_remote_path(dst)) {
                  if (auto w = write_remote(state.workspace_dir, state.portable, dst, bytes); !w)
                    return std::unexpected(w.error());
                } else {
                  auto d = core::resolve_user_path(dst);
                  if (!d) return fail(d.error());
                  // Recorded only once the source has been read, so a failed read leaves no own
                  // write noted for a file that was never touched.
                  record_own_write(state.file_watch->ownWrites, *d);
                  auto w = write_local_whole(*d, bytes);
                  if (!w) return std::unexpected(w.error());
                  record_own_write(state.file_watch->ownWrites, *d);
                }
                return static_cast<std::uint64_t>(bytes.size());
              }
              auto s = core::resolve_user_path(src);
              if (!s) return fail(s.error());
              auto d = core::resolve_user_path(dst);
              if (!d) return fail(d.error());
              // Called on both sides of the copy because the answer of is_folder can change: a
              // folder copied to a new place does not exist at the first call, and only the second
              // one marks its content.
              const auto mark = [&] {
                record_own_write(state.file_watch->ownWrites, *d);
                if (is_folder(*d)) record_own_write_prefix(state.file_watch->ownWrites, *d);
              };
              mark();
              auto r = fs::copy_path(*s, *d);
              mark();
              if (!r) return fail(r.error());
              return *r;
            });

  table.add("create_dir_path_cmd", CommandMode::task, CommandWrites::files, {"parent", "dirName"},
            [](AppState& state, std::string parent, std::string dirName) -> std::expected<std::string, std::string> {
              if (auto r = refuse_remote(parent, "创建目录", "Creating a folder")) return *r;
              // This early mark uses the name as typed, since it has not been validated yet; the
              // mark after mkdir uses the final target.
              if (auto p = core::resolve_user_path(parent))
                record_own_write(state.file_watch->ownWrites, *p / dirName);
              auto p = core::resolve_user_path(parent);
              if (!p) return fail(p.error());
              if (auto v = core::validate_user_path(*p); !v) return fail(v.error());
              if (auto g = fs::guard_archive_entry_write(*p, "创建目录"); !g) return fail(g.error());
              // From here on the path is built from the name this returns, not from `dirName`.
              auto name = fs::validate_new_name(dirName, {"文件夹名称", "Folder name"});
              if (!name) return fail(name.error());
              struct stat st {};
              if (::stat(p->c_str(), &st) != 0) return fail(CoreError::not_found(p->string()));
              if (!S_ISDIR(st.st_mode)) return fail(CoreError::invalid_input(fmt::format("父路径不是文件夹: {0} / The parent path is not a folder: {0}", p->string())));
              const stdfs::path target = *p / *name;
              // The parent passed this check above, but the joined path is a new one and is
              // checked in its own right.
              if (auto v = core::validate_user_path(target); !v) return fail(v.error());
              // Gives a clear message for the usual case. Should something appear at the name
              // after this check, mkdir itself fails with EEXIST and replaces nothing.
              if (::stat(target.c_str(), &st) == 0)
                return fail(CoreError::invalid_input(fmt::format("目标路径已存在: {0} / The target path already exists: {0}", core::display_path(target))));
              // Creates a single level, as the parent is known to exist. The process umask takes
              // its bits away from 0777.
              if (::mkdir(target.c_str(), 0777) != 0)
                return fail(CoreError::io(std::error_code(errno, std::generic_category())));
              record_own_write(state.file_watch->ownWrites, target);
              return core::display_path(target);
            });

  table.add("rename_path_cmd", CommandMode::task, CommandWrites::files, {"src", "newName"},
            [](AppState& state, std::string src, std::string newName) -> std::expected<std::string, std::string> {
              if (auto r = refuse_remote(src, "重命名", "Renaming")) return *r;
              // A rename touches two names, so both the old and the new one are marked before it
              // happens.
              if (auto p = core::resolve_user_path(src)) {
                record_own_write(state.file_watch->ownWrites, *p);
                if (p->has_parent_path()) record_own_write(state.file_watch->ownWrites, p->parent_path() / newName);
              }
              auto p = core::resolve_user_path(src);
              if (!p) return fail(p.error());
              if (auto v = core::validate_user_path(*p); !v) return fail(v.error());
              if (auto g = fs::guard_archive_entry_write(*p, "重命名"); !g) return fail(g.error());
              auto name = fs::validate_new_name(newName, {"新名称", "New name"});
              if (!name) return fail(name.error());
              struct stat st {};
              // lstat, so a link is renamed as a link, even when what it points to is missing;
              // renameat2 does not follow it either.
              if (::lstat(p->c_str(), &st) != 0) return fail(CoreError::not_found(src));
              // The parent of "/" is "/" itself, so having a parent path is not enough to tell
              // that there is a folder to rename within.
              if (!p->has_parent_path() || p->parent_path() == *p)
                return fail(CoreError::invalid_input(fmt::format("无法确定父目录: {0} / Cannot determine the parent folder: {0}", src)));
              const stdfs::path target = p->parent_path() / *name;
              if (auto v = core::validate_user_path(target); !v) return fail(v.error());
              // An unchanged name counts as success. Without this return, RENAME_NOREPLACE would
              // find the source itself at the target and fail with EEXIST.
              if (target == *p) return core::display_path(target);
              // Never replaces what is there, even if it appears after the check.
              if (::renameat2(AT_FDCWD, p->c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
                if (errno == EEXIST)
                  return fail(CoreError::invalid_input(fmt::format("目标路径已存在: {0} / The target path already exists: {0}", core::display_path(target))));
                return fail(CoreError::io(std::error_code(errno, std::generic_category())));
              }
              record_own_write(state.file_watch->ownWrites, target);
              return core::display_path(target);
            });

  table.add("watch_active_paths_cmd", CommandMode::task, {"tabId", "paths"},
            [](AppState& state, std::string tabId,
               std::vector<std::string> paths) -> std::expected<std::monostate, std::string> {
              auto r = start_path_watcher(*state.file_watch, tabId, paths);
              // The watcher's error is already a display string, so it is passed on without
              // fail().
              if (!r) return std::unexpected(r.error());
              return std::monostate{};
            });

  table.add("list_path_completions_cmd", CommandMode::task, {"prefix"},
            [](std::string prefix) -> std::expected<std::vector<std::string>, std::string> {
              return fs::list_path_completions(prefix);
            });

  table.add("write_binary_file_cmd", CommandMode::task, CommandWrites::files, {"path", "base64Content"},
            [](AppState& state, std::string path, std::string base64Content) -> std::expected<std::string, std::string> {
              if (auto p = core::resolve_user_path(path)) record_own_write(state.file_watch->ownWrites, *p);
              // Tests the path as it was given, before the local resolution that the write relies
              // on.
              if (is_read_only_virtual_path(path))
                return fail(CoreError::permission_denied("无法直接覆盖只读虚拟路径 / Cannot overwrite read-only virtual path"));
              auto p = core::resolve_user_path(path);
              if (!p) return fail(p.error());
              // Decoded before the target is opened, so an invalid or oversized payload leaves an
              // existing file as it was.
              auto bytes = decode_binary_payload(base64Content);
              if (!bytes) return fail(bytes.error());
              // A picture written over a document (perhaps through a link with a harmless name) would destroy it.
              if (auto w = core::write_file_checked(*p, *bytes, {core::kReportDocumentTargetRefused}); !w)
                return fail(w.error());
              record_own_write(state.file_watch->ownWrites, *p);
              return core::display_path(*p);
            });
}

}  // namespace paravonix::app
