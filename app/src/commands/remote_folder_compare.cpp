// The folder compare when a root is on a remote profile: both sides listed whole, then compared one entry
// after the other on this thread.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <set>

#include "commands/remote_folder_compare.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/file_kind.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/diff/text_diff.hpp"
#include "paravonix/fs/folder_compare.hpp"
#include "paravonix/remote/compare_services.hpp"
#include "paravonix/remote/remote_path.hpp"
#include "remote_store/remote_store.hpp"

#include <openssl/sha.h>

namespace paravonix::app {

namespace {

using remote::RemoteListing;
using remote::RemoteTreeEntry;

// One root of the compare. A remote side uses resolved and client, a local one uses local and
// leaves client null; after listing, both are read the same way through listing, which is keyed by
// path relative to the root.
struct Side {
  bool remote = false;
  ResolvedRemotePath resolved;
  std::filesystem::path local;
  std::string root_text;
  std::unique_ptr<remote::RemoteFs> client;
  RemoteListing listing;
};

// Subtraction that stops at the int64 limits. Overflow needs operands of opposite sign, so the
// sign of b tells the direction: a negative b pushes past the maximum, a positive one past the
// minimum.
std::int64_t sat_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<std::int64_t>::max()
                                                     : std::numeric_limits<std::int64_t>::min();
  return r;
}

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<std::int64_t>::max()
                                                     : std::numeric_limits<std::int64_t>::min();
  return r;
}

// Folders get size 0 whatever the listing gave for them.
fs::SideFileMeta meta_of(const RemoteTreeEntry& e) {
  fs::SideFileMeta m;
  m.fullPath = e.fullPath;
  m.size = e.isDir ? 0 : e.size;
  m.modifiedMs = e.modifiedMs;
  m.isDir = e.isDir;
  return m;
}

std::string shown_text(std::string_view bytes) {
  return core::is_valid_utf8(bytes) ? std::string(bytes) : core::decode_without_bom(core::utf8_encoding(), bytes);
}

// Turns CRLF and lone CR into LF: "a\r\nb\rc" becomes "a\nb\nc". The extra step over '\n' keeps a
// CRLF from becoming two line ends.
std::string lf_only(std::string s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out += '\n';
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Starts out as same, so compare_pair can return an untouched value when it finds no difference.
struct Verdict {
  fs::FolderEntryStatus status = fs::FolderEntryStatus::same;
  std::optional<std::string> detail;
  bool content_diff = false;
};

// Judges two entries that are both files. A failed read becomes an error verdict for this pair
// alone, so the rest of the compare goes on.
Verdict compare_pair(const Side& ls, const RemoteTreeEntry& l, const Side& rs, const RemoteTreeEntry& r,
                     const fs::FolderCompareOptions& o) {
  using S = fs::FolderEntryStatus;
  // A negative tolerance counts as 0. Seconds become milliseconds, capped before the
  // multiplication could overflow: 2 gives 2000, while anything above 9223372036854775 gives the
  // int64 maximum. As t is never negative, -t below cannot overflow.
  const std::int64_t secs = std::max<std::int64_t>(o.timestampToleranceSecs, 0);
  const std::int64_t t = secs > std::numeric_limits<std::int64_t>::max() / 1000 ? std::numeric_limits<std::int64_t>::max()
                                                                                 : secs * 1000;
  const std::int64_t d = sat_sub(l.modifiedMs, r.modifiedMs);
  Verdict v;
  // Both files are read before either result is looked at; when both fail, the left error is the
  // one reported.
  auto read_both = [&]() -> std::expected<std::pair<std::string, std::string>, std::string> {
    remote::CompareSide a{ls.remote, ls.client.get()}, b{rs.remote, rs.client.get()};
    auto x = remote::read_compare_file(a, l);
    auto y = remote::read_compare_file(b, r);
    if (!x) return std::unexpected(x.error());
    if (!y) return std::unexpected(y.error());
    return std::pair{std::move(*x), std::move(*y)};
  };
  switch (o.criteria) {
    case fs::CompareCriteria::timestampSize:
      // Works from the listing alone and opens no file. With t = 2000, times 10000 and 7000 give d
      // = 3000, so the left is newer even at equal sizes, and content_diff stays false. Unequal
      // sizes within the tolerance give diff.
      v.content_diff = l.size != r.size;
      if (l.size == r.size && d <= t && d >= -t) v.status = S::same;
      else v.status = d > t ? S::leftNewer : d < -t ? S::rightNewer : S::diff;
      return v;
    case fs::CompareCriteria::rulesBased: {
      auto c = read_both();
      if (!c) return {S::error, c.error(), false};
      // Identical bytes need no decoding or line diff.
      if (c->first == c->second) return v;
      bool diff = true;
      // If either file looks binary, diff stays true, because the bytes are already known to
      // differ.
      if (!core::looks_binary(c->first) && !core::looks_binary(c->second)) {
        // Line ends are folded after decoding, so CRLF against LF alone is no difference. The text
        // rules then decide: if they leave no changed or one-sided lines, the pair is same
        // although its bytes differ.
        auto a = lf_only(core::decode_text(c->first, std::nullopt).content);
        auto b = lf_only(core::decode_text(c->second, std::nullopt).content);
        auto res = diff::diff_texts(a, b, o.textRules);
        diff = res.stats.changedLines || res.stats.leftOnlyLines || res.stats.rightOnlyLines;
      }
      if (diff) v = {S::diff, std::nullopt, true};
      return v;
    }
    default: {
      // Unequal sizes already prove a difference, so neither file is read. The times only choose
      // the label: with t = 2000, left 9000 against right 5000 is leftNewer as 9000 > 7000, and
      // left 6000 is plain diff.
      if (l.size != r.size) {
        v.content_diff = true;
        v.status = l.modifiedMs > sat_add(r.modifiedMs, t)   ? S::leftNewer
                   : r.modifiedMs > sat_add(l.modifiedMs, t) ? S::rightNewer
                                                             : S::diff;
        return v;
      }
      auto c = read_both();
      if (!c) return {S::error, c.error(), false};
      bool equal;
      if (o.criteria == fs::CompareCriteria::crc32) {
        auto crc = [](const std::string& s) {
          // zlib takes the length as a uInt, so the data goes in pieces of at most 1 GiB, each
          // continuing the running value: 2.5 GiB takes three calls.
          uLong v = crc32(0L, Z_NULL, 0);
          for (std::size_t i = 0; i < s.size(); i += 1u << 30)
            v = crc32(v, reinterpret_cast<const Bytef*>(s.data() + i), static_cast<uInt>(std::min<std::size_t>(s.size() - i, 1u << 30)));
          return v;
        };
        equal = crc(c->first) == crc(c->second);
      } else if (o.criteria == fs::CompareCriteria::sha256) {
        unsigned char a[SHA256_DIGEST_LENGTH], b[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(c->first.data()), c->first.size(), a);
        SHA256(reinterpret_cast<const unsigned char*>(c->second.data()), c->second.size(), b);
        equal = std::equal(a, a + sizeof a, b);
      } else {
        // Criteria without a branch of their own end here, with a byte for byte compare.
        equal = c->first == c->second;
      }
      if (!equal) v = {S::diff, std::nullopt, true};
      return v;
    }
  }
}

}  // namespace

// Resolves both roots, opens the clients, lists both trees, compares the union of their paths,
// then rolls differences up to the folders and sorts. A failure to resolve, connect or list ends
// the whole compare with that error; a file that cannot be read only marks its own row.
std::expected<fs::FolderCompareResult, std::string> compare_remote_folders(
    const std::string& left_root, const std::string& right_root, std::optional<fs::FolderCompareOptions> options,
    const std::filesystem::path& workspace, bool portable, const RemoteCompareProgress& progress) {
  Side sides[2];
  const std::string* roots[2] = {&left_root, &right_root};
  for (int i = 0; i < 2; ++i) {
    Side& s = sides[i];
    if (remote::is_remote_path(*roots[i])) {
      auto r = resolve_remote_path(workspace, portable, *roots[i]);
      if (!r) return std::unexpected(r.error());
      s.remote = true;
      s.resolved = std::move(*r);
      s.root_text = remote::remote_entry_path(s.resolved.profile.id, s.resolved.path);
    } else {
      auto p = core::resolve_user_path(*roots[i]);
      if (!p) return std::unexpected(core::display_core_error(p.error()));
      s.local = *p;
      s.root_text = core::display_path(*p);
    }
  }
  auto o = fs::options_or_default(std::move(options));
  // The sides are listed one after the other: the count goes on from what the first side found.
  std::uint64_t found_before = 0;
  remote::RemoteLimits limits;
  // The lambda holds found_before by reference, so it sees the value current at each call: after
  // 120 entries on the left, the fifth on the right reports 125. An empty std::function throws
  // when called, hence the test before each use.
  if (progress.scanned)
    limits.on_listed = [&progress, &found_before](std::size_t found) { progress.scanned(found_before + found, false); };
  // Clients for both sides are opened before any listing, so a right side that cannot connect
  // fails without waiting for the left tree.
  for (auto& s : sides)
    if (s.remote) {
      auto c = remote::open_remote_client(s.resolved.profile, s.resolved.secret, limits);
      if (!c) return std::unexpected(c.error());
      s.client = std::move(*c);
    }
  std::optional<std::uint32_t> depth;
  // Clamped before narrowing, since a plain cast would wrap: 5000000000 would turn into 705032704
  // instead of 4294967294.
  if (o.maxDepth) depth = static_cast<std::uint32_t>(std::min<std::uint64_t>(*o.maxDepth, UINT32_MAX - 1));
  bool truncated = false;
  for (auto& s : sides) {
    // Both walks share one truncated flag, which ends up on the result.
    auto l = s.remote ? remote::list_remote_tree(s.resolved.profile.id, *s.client, s.resolved.path, depth, &truncated)
                      : remote::scan_local_tree(s.local, depth, o.followSymlinks, &truncated);
    if (!l) return std::unexpected(l.error());
    s.listing = std::move(*l);
    found_before += s.listing.size();
    if (progress.scanned) progress.scanned(found_before, true);
  }
  auto include = remote::build_remote_glob_set(o.includeMasks);
  auto exclude = remote::build_remote_glob_set(o.excludeMasks);
  // Blank masks do not switch the include filter on; without this, a list holding only blanks
  // would drop the files it cannot match.
  bool include_on = std::any_of(o.includeMasks.begin(), o.includeMasks.end(),
                                [](const std::string& m) { return !core::trim_unicode_space(m).empty(); });

  // The union of both listings: a path on both sides appears once, and each key is in at least one
  // listing.
  std::set<std::string> paths;
  for (auto& s : sides)
    for (const auto& [rel, e] : s.listing) paths.insert(rel);
  // Started after listing, so elapsedMs covers comparing, rolling up and sorting only.
  const auto start = std::chrono::steady_clock::now();

  fs::FolderCompareResult res;
  res.leftRoot = sides[0].root_text;
  res.rightRoot = sides[1].root_text;
  auto& st = res.stats;
  using S = fs::FolderEntryStatus;
  std::uint64_t done = 0;
  for (const auto& key : paths) {
    // Keys are the names' own bytes; the row shows them lossy and keeps the bytes beside.
    const std::string rel = shown_text(key);
    // Told before the entry's work, which may be two remote reads.
    if (progress.compared) progress.compared(done, paths.size(), rel);
    // Counted before the filters, so skipped entries count as done too and the last report reaches
    // the total.
    ++done;
    auto slash = rel.rfind('/');
    std::string name = slash == std::string::npos ? rel : rel.substr(slash + 1);
    // Each entry is tested by its own path and name; skipping a folder here does not by itself
    // skip what lies below it.
    if (exclude.matches(rel) || exclude.matches(name)) continue;
    auto li = sides[0].listing.find(key);
    auto ri = sides[1].listing.find(key);
    const RemoteTreeEntry* l = li == sides[0].listing.end() ? nullptr : &li->second;
    const RemoteTreeEntry* r = ri == sides[1].listing.end() ? nullptr : &ri->second;
    bool is_dir = (l && l->isDir) || (r && r->isDir);
    // Folders pass the include filter untested, so they stay in the result even when no file under
    // them matches.
    if (include_on && !is_dir && !(include.matches(rel) || include.matches(name))) continue;
    fs::FolderEntryNode n;
    n.relPath = rel;
    if (rel != key) n.relBytes = key;
    n.name = name;
    n.parentRel = slash == std::string::npos ? "" : rel.substr(0, slash);
    // "a/b/c.txt" has depth 2 and parent "a/b"; a top-level entry has depth 0 and an empty parent.
    n.depth = static_cast<std::uint64_t>(std::count(rel.begin(), rel.end(), '/'));
    n.isDir = is_dir;
    if (l) n.left = meta_of(*l);
    if (r) n.right = meta_of(*r);
    // Listing errors come first, so an unreadable entry found on one side only is an error, not an
    // orphan. Past the two orphan cases both pointers are set, which the isDir tests rely on.
    if ((l && l->error) || (r && r->error)) {
      n.status = S::error;
      n.detail = l && l->error ? *l->error : *r->error;
    } else if (l && !r) n.status = S::leftOrphan;
    else if (!l && r) n.status = S::rightOrphan;
    else if (l->isDir && r->isDir) n.status = S::same;
    else if (l->isDir != r->isDir) {
      n.status = S::diff;
      n.detail = "文件与目录类型不一致 / File vs Directory mismatch";
      n.contentDiff = true;
    } else {
      auto v = compare_pair(sides[0], *l, sides[1], *r, o);
      n.status = v.status;
      n.detail = std::move(v.detail);
      n.contentDiff = v.content_diff;
    }
    if (n.status == S::diff && !n.detail) n.detail = "内容存在差异 / Content differs";
    ++st.totalItems;
    // A file facing a folder has is_dir set, so it adds to totalItems but not to the file counts
    // or bytes.
    if (!is_dir) {
      if (l) st.totalLeftBytes += l->size;
      if (r) st.totalRightBytes += r->size;
      // Independent of the status: a newer file of another size counts here and in its newer
      // count.
      if (n.contentDiff) ++st.contentDiffFiles;
      switch (n.status) {
        case S::same: ++st.sameFiles; break;
        case S::diff:
        case S::error: ++st.diffFiles; break;
        case S::leftNewer: ++st.leftNewerFiles; break;
        case S::rightNewer: ++st.rightNewerFiles; break;
        case S::leftOrphan: ++st.leftOrphanFiles; break;
        case S::rightOrphan: ++st.rightOrphanFiles; break;
        default: break;
      }
    }
    res.entries.push_back(std::move(n));
  }
  if (progress.compared) progress.compared(done, paths.size(), {});
  // Counted by the folders' own bytes: two folders shown alike keep their own counts.
  std::map<std::string, std::uint64_t> counts;
  for (const auto& n : res.entries) {
    // Top-level entries have no folder to count for. With no slash to cut at, substr would return
    // the whole name and count the file as its own folder.
    if (n.isDir || n.status == S::same || n.parentRel.empty()) continue;
    const std::string& own = fs::entry_path_bytes(n);
    // Adds one to every folder above the file: "a/b/c.txt" counts for "a/b" and then for "a".
    for (std::string p = own.substr(0, own.rfind('/'));;) {
      ++counts[p];
      auto s = p.rfind('/');
      if (s == std::string::npos) break;
      p.resize(s);
    }
  }
  // Needs a pass of its own, as a folder sorts before its contents and its count is complete only
  // once all entries were seen.
  for (auto& n : res.entries) {
    if (!n.isDir) continue;
    auto it = counts.find(fs::entry_path_bytes(n));
    if (it == counts.end()) continue;
    n.diffChildCount = it->second;
    // Only a folder that was same turns into diff; orphans, errors and type mismatches keep their
    // status and just gain the count. The file statistics are not touched.
    if (n.status == S::same) {
      n.status = S::diff;
      n.contentDiff = true;
    }
  }
  // The view draws the list as a tree in the order it is given.
  // Rows shown alike are ordered by their own bytes.
  std::sort(res.entries.begin(), res.entries.end(), [](const fs::FolderEntryNode& a, const fs::FolderEntryNode& b) {
    if (const int c = fs::compare_rel_paths(a.relPath, a.isDir, b.relPath, b.isDir)) return c < 0;
    return fs::entry_path_bytes(a) < fs::entry_path_bytes(b);
  });
  auto el = std::chrono::steady_clock::now() - start;
  st.elapsedMs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(el).count());
  if (truncated) res.truncated = true;
  return res;
}

}  // namespace paravonix::app
