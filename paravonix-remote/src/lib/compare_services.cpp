/*
 * Builds the two listings a folder comparison works on and reads the files it compares. The local
 * walk and the remote listing both end in a RemoteListing keyed by the path below the compared
 * folder, so an item has the same key on either side. A name that cannot be worked with stays in
 * the listing as an entry that carries an error and no path. read_compare_file takes such an entry
 * later and gives back that error before it tries the side's client or the local disk.
 */
#include "paravonix/remote/compare_services.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "paravonix/core/encoding.hpp"
#include "paravonix/core/file_io.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/session_store.hpp"
#include "paravonix/remote/remote_messages.hpp"
#include "paravonix/remote/remote_path.hpp"

namespace paravonix::remote {

namespace fs = std::filesystem;

namespace {

std::int64_t unix_ms(const struct timespec& t) {
  // Zero and anything before 1970 come out as 0; 1 s plus 500,000,000 ns gives 1500.
  if (t.tv_sec < 0 || (t.tv_sec == 0 && t.tv_nsec == 0)) return 0;
  return std::int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

}  // namespace

// Only a root that is not a directory is reported as an error; items that cannot be examined are
// left out. `truncated` may be null and is only ever set to true here, so the caller has to start
// it at false.
std::expected<RemoteListing, std::string> scan_local_tree(const fs::path& root, std::optional<std::uint32_t> max_depth,
                                                          bool follow_symlinks, bool* truncated) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return std::unexpected(msg::both("本地目录不存在: ", "Local folder not found: ", core::display_path(root)));
  auto opts = fs::directory_options::skip_permission_denied;
  if (follow_symlinks) opts |= fs::directory_options::follow_directory_symlink;
  RemoteListing out;
  fs::recursive_directory_iterator it(root, opts, ec), end;
  if (ec) return out;
  const std::string root_text = root.string();
  for (; it != end; it.increment(ec)) {
    if (ec) {
      ec.clear();
      continue;
    }
    // Iterator depth 0 is the root's children; max_depth 0 lists only those.
    if (max_depth && it.depth() >= 0 && std::uint32_t(it.depth()) >= *max_depth) it.disable_recursion_pending();
    const fs::path& p = it->path();
    const std::string text = p.string();
    // The prefix must match before it is cut off by length below; otherwise the key would be a
    // piece of some unrelated path.
    if (text.size() <= root_text.size() || text.compare(0, root_text.size(), root_text) != 0) continue;
    struct stat st{};
    // When links are followed the entry describes the target, and a dangling link fails here and
    // is skipped. Otherwise the link itself is the entry, and it is never a directory.
    int rc = follow_symlinks ? ::stat(p.c_str(), &st) : ::lstat(p.c_str(), &st);
    if (rc != 0) continue;
    // Keyed by the name's own bytes: two names that differ only in bytes that are not UTF-8 stay two entries.
    std::string rel = normalize_remote_path(text.substr(root_text.size()));
    if (rel.empty()) continue;
    RemoteTreeEntry e;
    e.isDir = S_ISDIR(st.st_mode);
    e.size = e.isDir ? 0 : std::uint64_t(st.st_size);
    e.modifiedMs = unix_ms(st.st_mtim);
    if (core::is_valid_utf8(rel)) {
      e.fullPath = core::display_path(p);
      e.remotePath = rel;
    } else {
      // A local path travels as text, which cannot hold these bytes: the shown path would name another file.
      e.error = msg::both("名称不是有效的 UTF-8，窗口无法对其操作: ", "Name is not valid UTF-8 and cannot be handled here: ",
                          core::decode_without_bom(core::utf8_encoding(), rel));
      // Everything below this folder would carry the same bytes in its path, so it is not entered.
      // The test has to read isDir before the next line clears it.
      if (e.isDir) it.disable_recursion_pending();
      e.isDir = false;
    }
    out.insert_or_assign(rel, std::move(e));
    if (out.size() >= kRemoteListCap) {
      // Only a further item makes it a cut.
      for (it.increment(ec); !ec && it != end; it.increment(ec)) {
        if (truncated) *truncated = true;
        break;
      }
      break;
    }
  }
  return out;
}

std::expected<RemoteListing, std::string> list_remote_tree(std::string_view profile_id, const RemoteFs& client,
                                                           std::string_view folder,
                                                           std::optional<std::uint32_t> max_depth, bool* truncated) {
  auto entries = client.list_dir(folder, max_depth);
  if (!entries) return std::unexpected(entries.error());
  RemoteListing out;
  // The listers stop at the cap (S3 a few entries past it); a full listing is taken as cut.
  if (entries->size() >= kRemoteListCap) {
    entries->resize(kRemoteListCap);
    if (truncated) *truncated = true;
  }
  for (const auto& re : *entries) {
    RemoteTreeEntry e;
    if (re.error) {
      // Its shown name may be another file's real one: the entry carries no path at all.
      e.error = re.error;
      // The key is still the shown name. If two entries share one, the later replaces the earlier.
      out.insert_or_assign(re.relPath, std::move(e));
      continue;
    }
    e.remotePath = join_remote_path(folder, re.relPath);
    e.fullPath = remote_entry_path(profile_id, e.remotePath);
    e.isDir = re.isDir;
    // Folders count as size 0, as in the local scan, so a server's own figure for a folder does
    // not show up as a difference.
    e.size = re.isDir ? 0 : re.size;
    e.modifiedMs = re.modifiedMs;
    out.insert_or_assign(re.relPath, std::move(e));
  }
  return out;
}

core::MaskSet build_remote_glob_set(std::span<const std::string> masks) {
  core::MaskSet set;
  for (const auto& raw : masks) {
    std::string mask(core::trim_unicode_space(raw));
    if (mask.empty()) continue;
    if (auto g = core::compile_glob(mask)) set.add(std::move(*g));
    if (mask.find('/') == std::string::npos)
      if (auto g = core::compile_glob("**/" + mask)) set.add(std::move(*g));
  }
  return set;
}

std::expected<std::string, std::string> read_compare_file(const CompareSide& side, const RemoteTreeEntry& entry) {
  if (entry.error) return std::unexpected(*entry.error);
  if (side.remote) {
    if (!side.client) return std::unexpected(std::string("远程连接未初始化 / The remote connection is not open"));
    return side.client->read_file(entry.remotePath);
  }
  auto fail = [&](int err) {
    return std::unexpected(msg::both("读取本地文件失败 (" + entry.fullPath + "): ",
                                     "Failed to read the local file (" + entry.fullPath + "): ", std::strerror(err)));
  };
  auto too_large = [&] {
    return std::unexpected("文件过大: " + entry.fullPath + " 超过单文件读取上限 (128 MB) / File too large: " + entry.fullPath +
                           " exceeds the 128 MB single-file read limit");
  };
  struct stat st{};
  // The checks run before the file is opened, and stat follows links, so a link is judged by its
  // target.
  if (::stat(entry.fullPath.c_str(), &st) != 0) return fail(errno);
  // A FIFO or device would block or never end.
  if (!S_ISREG(st.st_mode)) return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  if (std::uint64_t(st.st_size) > kCompareLocalReadCap) return too_large();
  auto bytes = core::read_regular_file(entry.fullPath);
  if (!bytes) return fail(bytes.error());
  // The file may have grown between the stat and the read, so the bytes actually read are measured
  // again.
  if (bytes->size() > kCompareLocalReadCap) return too_large();
  // The bytes live inside the expected object; without the move the whole file would be copied.
  return std::move(*bytes);
}

}  // namespace paravonix::remote
