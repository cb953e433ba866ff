/*
 * Finds files that were renamed or moved, by pairing left-only with right-only entries of equal
 * size and SHA-256. The candidates shrink in steps so that few files are read in full: first by
 * size, then by a fingerprint of the two ends of large local files, then by full digest. Hashing
 * runs in parallel into separate slots, while grouping, pairing and the changes to the entries
 * happen on the calling thread. A file that cannot be hashed drops out and keeps its orphan
 * status.
 */
#include <openssl/evp.h>
#include <unistd.h>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "compare/file_read.hpp"
#include "paravonix/fs/folder_compare.hpp"

namespace paravonix::fs {

namespace {

constexpr std::size_t kWindow = 4096;
// Twice kWindow, so that above it the first and last windows never overlap.
constexpr std::uint64_t kQuickMin = 8192;

using Key = std::pair<std::uint64_t, Sha256Digest>;

// A file that may be half of a rename; index is its place in entries, which must not be reordered
// while candidates exist.
struct Cand {
  std::uint64_t size;
  std::size_t index;
};

// Hashes the list in parallel and returns the results in list order, empty where f failed. Each
// task writes only its own slot, so no lock is needed. The isolation keeps this thread, while it
// waits, from picking up unrelated outer tasks.
template <typename F>
std::vector<std::optional<Sha256Digest>> digest_all(const std::vector<Cand>& list, F&& f) {
  std::vector<std::optional<Sha256Digest>> out(list.size());
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(std::size_t{0}, list.size(), [&](std::size_t k) { out[k] = f(list[k]); });
  });
  return out;
}

}  // namespace

// Hashes the first and last window of a file. For 10000 bytes these are 0 to 4095 and 5904 to
// 9999; up to 8192 bytes the second read simply goes on, so the whole file is covered. Equal
// fingerprints of larger files do not prove equal content, since the middle is not read.
core::CoreResult<Sha256Digest> quick_fingerprint(const std::filesystem::path& path, std::uint64_t size) {
  auto fd = detail::open_regular(path);
  if (!fd) return std::unexpected(fd.error());
  char buf[kWindow];
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  auto done = [&](core::CoreError e) -> core::CoreResult<Sha256Digest> {
    EVP_MD_CTX_free(ctx);
    return std::unexpected(std::move(e));
  };
  auto n = detail::fill(fd->get(), buf, kWindow);
  if (!n) return done(n.error());
  EVP_DigestUpdate(ctx, buf, *n);
  if (size > kQuickMin) {
    if (::lseek(fd->get(), static_cast<off_t>(size - kWindow), SEEK_SET) < 0) return done(detail::io_errno(errno));
    n = detail::fill(fd->get(), buf, kWindow);
    if (!n) return done(n.error());
    EVP_DigestUpdate(ctx, buf, *n);
  } else if (size > kWindow) {
    n = detail::fill(fd->get(), buf, kWindow);
    if (!n) return done(n.error());
    EVP_DigestUpdate(ctx, buf, *n);
  }
  Sha256Digest d{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx, d.data(), &len);
  EVP_MD_CTX_free(ctx);
  return d;
}

std::uint64_t detect_renames(std::vector<FolderEntryNode>& entries, const SideMap& left, const SideMap& right) {
  std::map<std::uint64_t, std::vector<std::size_t>> lsize, rsize;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const FolderEntryNode& n = entries[i];
    // Directories and entries with a link target are left out; only file content is matched.
    if (n.isDir || (n.left && n.left->linkTarget) || (n.right && n.right->linkTarget)) continue;
    if (n.status == FolderEntryStatus::leftOrphan && n.left) lsize[n.left->size].push_back(i);
    else if (n.status == FolderEntryStatus::rightOrphan && n.right) rsize[n.right->size].push_back(i);
  }
  std::vector<Cand> lc, rc;
  // A size that occurs on one side only cannot have a partner, so those files are dropped without
  // being opened.
  for (const auto& [size, idx] : lsize) {
    auto it = rsize.find(size);
    if (it == rsize.end()) continue;
    for (std::size_t i : idx) lc.push_back({size, i});
    for (std::size_t i : it->second) rc.push_back({size, i});
  }
  if (lc.empty() || rc.empty()) return 0;

  auto side_entry = [&](const SideMap& m, std::size_t i) -> const SideEntry* {
    auto it = m.find(entry_path_bytes(entries[i]));
    return it == m.end() ? nullptr : &it->second;
  };
  auto split = [&](const std::vector<Cand>& c, const SideMap& m, std::vector<Cand>& direct, std::vector<Cand>& quick) {
    for (const Cand& k : c) {
      const SideEntry* e = side_entry(m, k.index);
      // Only large local files without a stored digest gain from a fingerprint. An entry missing
      // from the map goes to direct, which is why the fingerprint step can use its pointer
      // unchecked.
      if (k.size > kQuickMin && e && !e->isArchiveEntry && !e->sha256) quick.push_back(k);
      else direct.push_back(k);
    }
  };
  std::vector<Cand> ld, lq, rd, rq;
  split(lc, left, ld, lq);
  split(rc, right, rd, rq);

  // Fingerprints can only be compared with fingerprints, so if either quick list is empty they
  // would rule nothing out, and the files go straight to the full digest.
  if (!lq.empty() && !rq.empty()) {
    auto fp = [&](const SideMap& m) {
      return [&](const Cand& k) -> std::optional<Sha256Digest> {
        const SideEntry* e = side_entry(m, k.index);
        auto d = quick_fingerprint(std::filesystem::path(e->readPath.empty() ? e->fullPath : e->readPath), e->size);
        if (!d) return std::nullopt;
        return *d;
      };
    };
    const auto lf = digest_all(lq, fp(left));
    const auto rf = digest_all(rq, fp(right));
    std::set<Key> rkeys, lkeys;
    for (std::size_t k = 0; k < rq.size(); ++k)
      if (rf[k]) rkeys.insert({rq[k].size, *rf[k]});
    for (std::size_t k = 0; k < lq.size(); ++k) {
      if (!lf[k]) continue;
      Key key{lq[k].size, *lf[k]};
      if (!rkeys.contains(key)) continue;
      lkeys.insert(key);
      ld.push_back(lq[k]);
    }
    for (std::size_t k = 0; k < rq.size(); ++k)
      if (rf[k] && lkeys.contains(Key{rq[k].size, *rf[k]})) rd.push_back(rq[k]);
  } else {
    ld.insert(ld.end(), lq.begin(), lq.end());
    rd.insert(rd.end(), rq.begin(), rq.end());
  }

  auto full = [&](const SideMap& m) {
    return [&](const Cand& k) -> std::optional<Sha256Digest> {
      const SideEntry* e = side_entry(m, k.index);
      if (!e) return std::nullopt;
      // Empty files are equal by size alone, so one fixed value groups them without any read.
      if (k.size == 0) return Sha256Digest{};
      auto d = file_sha256(*e);
      if (!d) return std::nullopt;
      return *d;
    };
  };
  const auto ldig = digest_all(ld, full(left));
  const auto rdig = digest_all(rd, full(right));
  std::map<Key, std::vector<std::size_t>> lg, rg;
  for (std::size_t k = 0; k < ld.size(); ++k)
    if (ldig[k]) lg[{ld[k].size, *ldig[k]}].push_back(ld[k].index);
  for (std::size_t k = 0; k < rd.size(); ++k)
    if (rdig[k]) rg[{rd[k].size, *rdig[k]}].push_back(rd[k].index);

  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  auto by_rel = [&](std::size_t a, std::size_t b) { return entries[a].relPath < entries[b].relPath; };
  // The maps are ordered by size and digest and each group is sorted by path, so the pairs do not
  // depend on the order in which the hashes finished.
  for (auto& [key, lidx] : lg) {
    auto it = rg.find(key);
    if (it == rg.end()) continue;
    std::vector<std::size_t> ridx = std::move(it->second);
    rg.erase(it);
    std::sort(lidx.begin(), lidx.end(), by_rel);
    std::sort(ridx.begin(), ridx.end(), by_rel);
    std::vector<bool> taken(ridx.size(), false);
    std::vector<std::size_t> unmatched;
    for (std::size_t l : lidx) {
      bool found = false;
      // Equal names pair first, as a plain move. With a/x and a/y on the left and b/y and b/z on
      // the right, y takes y, and the loop below then joins x with z.
      for (std::size_t k = 0; k < ridx.size(); ++k) {
        if (!taken[k] && entries[ridx[k]].name == entries[l].name) {
          taken[k] = true;
          pairs.emplace_back(l, ridx[k]);
          found = true;
          break;
        }
      }
      if (!found) unmatched.push_back(l);
    }
    // Empty files all share one group, so equal content says nothing about their origin. They pair
    // only by equal name, never by position.
    if (key.first != 0) {
      std::size_t k = 0;
      for (std::size_t l : unmatched) {
        while (k < ridx.size() && taken[k]) ++k;
        if (k == ridx.size()) break;
        taken[k] = true;
        pairs.emplace_back(l, ridx[k]);
      }
    }
  }
  for (const auto& [l, r] : pairs) {
    FolderEntryNode& ln = entries[l];
    FolderEntryNode& rn = entries[r];
    ln.status = FolderEntryStatus::renamed;
    ln.pairedRelPath = rn.relPath;
    ln.detail = fmt::format("重命名/移动 → {0} / Renamed/Moved → {0}", rn.relPath);
    rn.status = FolderEntryStatus::renamed;
    rn.pairedRelPath = ln.relPath;
    rn.detail = fmt::format("重命名/移动 ← {0} / Renamed/Moved ← {0}", ln.relPath);
  }
  // Counts pairs, so two entries changed status for each one.
  return pairs.size();
}

}  // namespace paravonix::fs
