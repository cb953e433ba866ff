/*
 * Builds small trees on disk and checks that find_duplicate_files groups files by content just as
 * a hand-written expectation and the tools fdupes, jdupes and rdfind do. Each result, ours or a
 * peer's, goes through relative(), which turns it into a set of sets of root-relative paths, so
 * neither group order nor path spelling can cause a mismatch. Order, sizes and the digest are lost
 * in that form, so a separate test reads them from the raw result. Errors for unusable roots come
 * last.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <sstream>

#include "fs_test_util.hpp"
#include "paravonix/fs/folder_compare.hpp"

using namespace paravonix::fs;
namespace core = paravonix::core;

namespace {

using Groups = std::set<std::set<std::string>>;

// Groups as relative paths; peers' symbolic links are left out (they report them as files).
Groups relative(const fst::stdfs::path& root, const std::vector<std::vector<std::string>>& groups) {
  Groups out;
  for (const auto& g : groups) {
    std::set<std::string> s;
    for (std::string p : g) {
      // A path given as "./a" is taken to start at root and becomes root/a, so that the link check
      // and the relative form work on a real location.
      if (p.starts_with("./")) p = (root / p.substr(2)).string();
      if (fst::stdfs::is_symlink(p)) continue;
      s.insert(fst::stdfs::relative(p, root).string());
    }
    // Leaving out links can shrink a group to one path, which is no duplicate any more, so it is
    // dropped here.
    if (s.size() >= 2) out.insert(s);
  }
  return out;
}

// With with_empty false, groups of size 0 are left out, which makes the result comparable with
// tools that skip empty files.
Groups ours(const fst::stdfs::path& root, bool with_empty = true) {
  auto r = find_duplicate_files(root);
  EXPECT_TRUE(r);
  std::vector<std::vector<std::string>> g;
  for (const auto& d : *r)
    if (with_empty || d.size > 0) g.push_back(d.paths);
  return relative(root, g);
}

// Blank-line separated blocks of paths (fdupes, jdupes).
std::vector<std::vector<std::string>> blocks(const std::string& text) {
  // Starts with one open block. A blank line opens the next block only if the current one holds a
  // path, so repeated blank lines add nothing; an empty block left at the end is dropped by
  // relative().
  std::vector<std::vector<std::string>> out(1);
  std::size_t s = 0;
  while (s <= text.size()) {
    auto e = text.find('\n', s);
    if (e == std::string::npos) e = text.size();
    std::string line = text.substr(s, e - s);
    if (line.empty()) {
      if (!out.back().empty()) out.emplace_back();
    } else {
      out.back().push_back(line);
    }
    s = e + 1;
  }
  return out;
}

void fixture(const fst::Tree& t) {
  t.file("a", "hello\n");
  t.file("b", "hello\n");
  t.file("sub/c", "hello\n");
  ::link((t / "a").c_str(), (t / "sub/hard").c_str());
  ::link((t / "b").c_str(), (t / "0-first-hard").c_str());
  fst::stdfs::create_symlink(t / "a", t / "sym");
  t.folder("linked");
  fst::stdfs::create_directory_symlink(t / "sub", t / "linked/dir");
  std::string big(10'000, 'x');
  t.file("big1", big);
  t.file(".git/big2", big);  // hidden folders take part
  // Index 5,000 lies past the first 4,096 bytes and before the last 4,096, which begin at 5,904,
  // so only the middle tells big3 from big1.
  big[5'000] = 'y';  // equal first and last 4 KiB: no group
  t.file("big3", big);
  t.file("d\xC3\xA9j\xC3\xA0/big4", std::string(10'000, 'x'));
  t.file("five1", std::string(5'000, 'f'));
  t.file("five2", std::string(5'000, 'g'));
  t.file("e1", "");
  t.file("e2", "");
  t.file("unique", "only one of this size");
}

TEST(FindDuplicateFiles, MatchesPeers) {
  fst::Tree t;
  fixture(t);
  // One path speaks for each set of hard links: "a" also covers sub/hard, and 0-first-hard covers
  // b, being the name that sorts first.
  const Groups expect = {{"0-first-hard", "a", "sub/c"}, {".git/big2", "big1", "d\xC3\xA9j\xC3\xA0/big4"}, {"e1", "e2"}};
  EXPECT_EQ(ours(t.dir), expect);
  // The peers come with scripts/packages.txt.
  EXPECT_EQ(relative(t.dir, blocks(fst::run("fdupes", {"-r", t.dir.string()}))), expect);
  // jdupes and rdfind leave empty files out by default.
  EXPECT_EQ(relative(t.dir, blocks(fst::run("jdupes", {"-r", "-q", t.dir.string()}))), ours(t.dir, false));
  {
    // The report goes into a tree of its own, so it does not appear in the folder being scanned.
    fst::Tree out;
    fst::run("rdfind", {"-dryrun", "true", "-outputname", (out / "r.txt").string(), t.dir.string()});
    std::map<std::string, std::vector<std::string>> by_id;
    std::ifstream in(out / "r.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream ls(line);
      std::string type, id, depth, size, dev, ino, prio, name;
      ls >> type >> id >> depth >> size >> dev >> ino >> prio >> name;
      // Ids "-7" and "7" belong to the same group, so the sign is cut off before the id is used as
      // the key.
      if (!id.empty() && id[0] == '-') id = id.substr(1);
      by_id[id].push_back(name);
    }
    std::vector<std::vector<std::string>> g;
    for (auto& [id, paths] : by_id) g.push_back(paths);
    EXPECT_EQ(relative(t.dir, g), ours(t.dir, false));
  }
}

// Reclaimable bytes are the size times the extra copies: three x files give 2 * 100, two y files
// give 1 * 200, and the empty pair gives 0 and comes last.
TEST(FindDuplicateFiles, OrderAndPaths) {
  fst::Tree t;
  for (const char* n : {"x1", "x2", "x3"}) t.file(n, std::string(100, 'a'));
  for (const char* n : {"y/b", "y/B"}) t.file(n, std::string(200, 'b'));
  t.file("z1", "");
  t.file("z2", "");
  auto r = find_duplicate_files(t.dir);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)[0].size, 200u);  // 200 reclaimable bytes each: the larger size first
  // Paths are in byte order, so "B" comes before "b" although y/b was created first.
  EXPECT_EQ((*r)[0].paths, (std::vector<std::string>{(t / "y/B").string(), (t / "y/b").string()}));
  EXPECT_EQ((*r)[1].size, 100u);
  EXPECT_EQ((*r)[2].sha256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(FindDuplicateFiles, RootErrors) {
  fst::Tree t;
  const auto f = t.file("f", "x");
  EXPECT_EQ(find_duplicate_files(f).error(), core::CoreError::invalid_input("路径不是文件夹: " + f.string() + " / Not a folder: " + f.string()));
  EXPECT_EQ(find_duplicate_files(t / "none").error(), core::CoreError::not_found((t / "none").string()));
  EXPECT_TRUE(find_duplicate_files(t.folder("empty"))->empty());
  // A root that is itself a link to a folder is accepted, unlike links met inside the tree.
  fst::stdfs::create_directory_symlink(t / "empty", t / "via-link");
  EXPECT_TRUE(find_duplicate_files(t / "via-link"));
}

}  // namespace
