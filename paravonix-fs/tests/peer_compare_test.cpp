// The compare's verdicts against GNU diff -rq and rsync's dry runs on the same two trees.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "fs_test_util.hpp"
#include "paravonix/fs/folder_compare.hpp"

using namespace paravonix::fs;

namespace {

using Set = std::set<std::string>;

// Two trees that hold one case of each kind the tools are compared on: equal files, changed
// content, changed time, changed size, one-sided items, a file facing a folder, and names beyond
// plain ASCII. L and R are made through t, so t must stay declared before them.
struct PeerTrees {
  fst::Tree t;
  fst::stdfs::path L = t.folder("L"), R = t.folder("R");
  PeerTrees() {
    // One fixed time for nearly every file keeps time out of the verdicts; "touched" alone is
    // given another.
    const long when = 1'600'000'000;
    for (const char* s : {"L/", "R/"}) {
      const std::string p(s);
      t.file(p + "na\xC3\xAFve/\xE6\x96\x87\xE4\xBB\xB6.txt", "unicode", when);
      t.file(p + "empty", "", when);
      t.file(p + "sub/deep/same.bin", std::string(70'000, 's'), when);
      // The content is "L/" on one side and "R/" on the other, so size and time agree and only a
      // content check would report it if the mask failed.
      t.file(p + ".git/HEAD", p, when);  // differs, but excluded
      t.file(p + "x/.DS_Store", p, when);
      t.file(p + "Thumbs.db", p, when);
    }
    std::string big(100'000, 'b');
    t.file("L/sub/big.dat", big, when);
    big[70'000] = 'B';  // past the first 64 KiB
    t.file("R/sub/big.dat", big, when);
    t.file("L/touched", "same bytes", when);
    // 100 s is far outside the 2 s window, so the timestamp criterion must report this file while
    // the content criteria must not.
    t.file("R/touched", "same bytes", when + 100);
    t.file("L/size", "a", when);
    t.file("R/size", "abc", when);
    t.file("L/onlyL/deep/q", "q", when);
    t.file("R/onlyR.txt", "w", when);
    t.file("L/fvd", "file", when);
    t.file("R/fvd/in", "child", when);
    // On Linux the left name is a single component containing a backslash. Treating it as a
    // separator would wrongly pair it with a/b.txt on the right.
    t.file("L/a\\b.txt", "slash", when);
    t.file("R/a/b.txt", "slash", when);
    t.file("L/\xE5\xBC\xA0/e1", "", when);
    t.file("R/\xE5\xBC\xA0/e1", "", when);
  }

  // Through the command and the real dispatcher: without options (the default masks) for binary, else
  // the same masks spelled out.
  FolderCompareResult compare(CompareCriteria c) {
    namespace pj = paravonix::core::json;
    std::string args = R"({"leftRoot":)" + pj::to_json(L.string()) + R"(,"rightRoot":)" + pj::to_json(R.string());
    // Options that are present but name no masks exclude nothing, so the default masks have to be
    // repeated as soon as a criterion is given.
    if (c != CompareCriteria::binary)
      args += R"(,"options":{"criteria":")" + std::string(pj::enum_name(c)) +
              R"(","excludeMasks":[".git",".DS_Store","Thumbs.db"]})";
    args += "}";
    const std::string out = fst::run(std::string(PARAVONIX_BIN_DIR) + "/paravonix-invoke", {"compare_folders_cmd", args},
                                     {{"XDG_DATA_HOME", (t / "xdg").string()}});
    auto v = pj::parse(out);
    EXPECT_TRUE(v) << out;
    auto r = v ? folder_compare_result_deserialize(*v) : std::unexpected(std::string("no JSON"));
    EXPECT_TRUE(r);
    // An empty result lets the caller's set comparisons fail normally instead of reading a result
    // that is not there.
    return r ? *r : FolderCompareResult{};
  }
};

struct Verdicts {
  Set tops, differ, kinds;
};

// Reduces the compare's rows to the three sets that diff's report can also give, so the two can be
// compared directly.
Verdicts ours(const FolderCompareResult& r) {
  std::map<std::string, const FolderEntryNode*> by;
  // The index is filled before the main loop because a row needs its parent's row whatever their
  // order. The pointers refer into r, which outlives them.
  for (const auto& e : r.entries) by[e.relPath] = &e;
  Verdicts v;
  for (const auto& e : r.entries) {
    const bool orphan = e.status == FolderEntryStatus::leftOrphan || e.status == FolderEntryStatus::rightOrphan;
    if (orphan) {
      const FolderEntryNode* parent = e.parentRel.empty() ? nullptr : by[e.parentRel];
      // diff names only the top of a one-sided subtree: onlyL is listed, but onlyL/deep and its
      // file are not. Requiring folders on both sides of the parent also drops fvd/in, whose
      // parent is a file on the left.
      if (!parent || (parent->left && parent->right && parent->left->isDir && parent->right->isDir))
        v.tops.insert((e.left ? "L:" : "R:") + e.relPath);
    } else if (e.left && e.right && e.left->isDir != e.right->isDir) {
      v.kinds.insert(e.relPath);
    } else if (e.left && e.right && !e.isDir && e.status != FolderEntryStatus::same) {
      // A newer side counts as a difference too, since diff does not say which file is later.
      v.differ.insert(e.relPath);
    }
  }
  return v;
}

Verdicts diff_rq(const PeerTrees& p) {
  const std::string l = p.L.string(), r = p.R.string();
  // The C locale fixes the English wording that the parsing below depends on.
  const auto out = fst::run("diff", {"-rq", "-x", ".git", "-x", ".DS_Store", "-x", "Thumbs.db", l, r}, {{"LC_ALL", "C"}});
  Verdicts v;
  auto rel_of = [&](std::string_view full, const std::string& root) {
    std::string s(full.substr(root.size()));
    if (s.starts_with("/")) s.erase(0, 1);
    return s;
  };
  for (const std::string& line : fst::lines(out)) {
    if (line.starts_with("Only in ")) {
      const auto colon = line.find(": ");
      const std::string dir = line.substr(8, colon - 8);
      // The root must be followed by the end or a slash, so a sibling folder whose name merely
      // starts the same is not taken for the left tree.
      const bool left = dir.starts_with(l) && (dir.size() == l.size() || dir[l.size()] == '/');
      std::string rel = rel_of(dir, left ? l : r);
      // "Only in <L>: onlyL" has an empty relative folder and becomes "L:onlyL"; deeper folders
      // are joined with a slash.
      rel += (rel.empty() ? "" : "/") + line.substr(colon + 2);
      v.tops.insert((left ? "L:" : "R:") + rel);
    } else if (line.starts_with("Files ")) {
      const auto a = line.find(" and ");
      v.differ.insert(rel_of(line.substr(6, a - 6), l));
    } else if (line.starts_with("File ")) {
      const auto is = line.find(" is a ");
      v.kinds.insert(rel_of(line.substr(5, is - 5), l));
    } else {
      // An unknown line fails the test, so a change in diff's output cannot silently shrink the
      // expected sets.
      ADD_FAILURE() << "unexpected diff line: " << line;
    }
  }
  return v;
}

// Files on both sides that rsync would send again (new files and deletions left out).
Set rsync_changed(const PeerTrees& p, std::vector<std::string> mode) {
  std::vector<std::string> args = std::move(mode);
  for (const char* x : {"-i", "--delete", "--exclude", ".git", "--exclude", ".DS_Store", "--exclude", "Thumbs.db"})
    args.emplace_back(x);
  // The trailing slash makes rsync compare the contents of the two folders; without it, L itself
  // would be placed inside R.
  args.push_back(p.L.string() + "/");
  args.push_back(p.R.string() + "/");
  Set out;
  // An itemized line has 2 type characters, 9 attribute flags and a blank, so the name starts at
  // 12. Nine plus signs mark a new file.
  for (const std::string& line : fst::lines(fst::run("rsync", args)))
    if (line.starts_with(">f") && line.substr(2, 9) != "+++++++++") out.insert(line.substr(12));
  return out;
}

TEST(PeerCompare, DiffAndRsyncAgree) {
  PeerTrees p;
  const Verdicts peer = diff_rq(p);
  // The fixture itself is what we think it is.
  EXPECT_EQ(peer.differ, (Set{"size", "sub/big.dat"}));
  EXPECT_EQ(peer.tops, (Set{"L:a\\b.txt", "L:onlyL", "R:a", "R:onlyR.txt"}));
  EXPECT_EQ(peer.kinds, (Set{"fvd"}));
  // -c makes rsync compare checksums instead of size and time, and -n keeps it a dry run, so the
  // trees stay unchanged for the later compares.
  const Set rsync_content = rsync_changed(p, {"-rcn"});
  for (auto c : {CompareCriteria::binary, CompareCriteria::crc32, CompareCriteria::sha256}) {
    const Verdicts v = ours(p.compare(c));
    EXPECT_EQ(v.tops, peer.tops) << paravonix::core::json::enum_name(c);
    EXPECT_EQ(v.differ, peer.differ) << paravonix::core::json::enum_name(c);
    EXPECT_EQ(v.kinds, peer.kinds) << paravonix::core::json::enum_name(c);
    EXPECT_EQ(v.differ, rsync_content) << paravonix::core::json::enum_name(c);
  }
  const Verdicts ts = ours(p.compare(CompareCriteria::timestampSize));
  // The request leaves out the tolerance, so its default of 2 s applies, and the rsync window has
  // to match it.
  EXPECT_EQ(ts.differ, rsync_changed(p, {"-rn", "--modify-window=2"}));
  EXPECT_TRUE(ts.differ.contains("touched"));
}

TEST(PeerCompare, RunsAreRepeatable) {
  PeerTrees p;
  auto a = p.compare(CompareCriteria::sha256);
  auto b = p.compare(CompareCriteria::sha256);
  // Elapsed time varies from run to run. With it cleared, the whole text must match, including the
  // order of the entries.
  a.stats.elapsedMs = b.stats.elapsedMs = 0;
  EXPECT_EQ(folder_compare_result_serialize(a), folder_compare_result_serialize(b));
}

}  // namespace
