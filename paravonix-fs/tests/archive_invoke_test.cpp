// Archive entries and snapshots through the real paravonix-invoke, which installs the entry reader itself.
#include <gtest/gtest.h>

#include "fs_test_util.hpp"
#include "paravonix/core/json.hpp"

namespace pj = paravonix::core::json;
using fst::Tree;

namespace {

// The exit code stays at -1 when the program could not be started, so a failed launch matches
// neither the expected 0 nor the expected 1.
struct Invoked {
  int exit_code = -1;
  std::string out, err;
};

// Passes the command name and one JSON text as the two arguments. The XDG directories point into
// the test's own tree, so the child does not use those of the account that runs the tests.
Invoked invoke(const Tree& t, const std::string& name, const std::string& args) {
  paravonix::core::ProcessSpec spec;
  spec.program = std::string(PARAVONIX_BIN_DIR) + "/paravonix-invoke";
  spec.args = {name, args};
  spec.env_set = {{"XDG_DATA_HOME", (t / "xdg").string()}, {"XDG_RUNTIME_DIR", (t / "run").string()}};
  auto r = paravonix::core::run_process(spec);
  if (!r) return {};
  return {r->exit_code, r->out, r->err};
}

}  // namespace

TEST(ArchiveInvoke, ReadTextFileReadsEntriesOfEveryKind) {
  Tree t;
  t.folder("run");
  t.file("src/docs/a.txt", "entry text\n");
  // The archives are written beside src, not inside it, so that none of them packs itself.
  fst::run("sh", {"-c", "cd '" + (t / "src").string() +
                            "' && zip -qr ../x.zip . && tar cf ../x.tar . && tar czf ../x.tar.gz . && "
                            "7zz a -bd -bso0 ../x.7z . && gzip -c docs/a.txt > ../a.txt.gz"});
  // The part before "!/" names the archive, the rest the entry. The 7z path uses a backslash and
  // must still find docs/a.txt; a .gz has one entry, here a.txt.
  for (const std::string vpath : {"x.zip!/docs/a.txt", "x.tar!/docs/a.txt", "x.tar.gz!/docs/a.txt",
                                  "x.7z!/docs\\a.txt", "a.txt.gz!/a.txt"}) {
    const Invoked r = invoke(t, "read_text_file_cmd", R"({"path":)" + pj::to_json((t / vpath).string()) + "}");
    ASSERT_EQ(r.exit_code, 0) << vpath << ": " << r.err;
    auto v = pj::parse(r.out);
    ASSERT_TRUE(v) << r.out;
    EXPECT_EQ((*v)["content"], "entry text\n") << vpath;
    EXPECT_EQ((*v)["readOnly"], true) << vpath;
  }
  const Invoked entry = invoke(t, "read_archive_text_entry_cmd",
                               R"({"archivePath":)" + pj::to_json((t / "x.7z").string()) + R"(,"entryRel":"docs/a.txt"})");
  ASSERT_EQ(entry.exit_code, 0) << entry.err;
  const Invoked missing = invoke(t, "read_text_file_cmd", R"({"path":)" + pj::to_json((t / "x.zip!/nope.txt").string()) + "}");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("文件或目录不存在: "), std::string::npos) << missing.err;
}

TEST(ArchiveInvoke, SaveFolderSnapshotCommand) {
  Tree t;
  t.folder("run");
  t.file("root/a.txt", "a");
  t.folder("root/empty");
  // Nothing here creates the snaps folder, so the command has to make it before it can write the
  // snapshot.
  const std::string out = (t / "snaps" / "root.pvsnap").string();
  const Invoked r = invoke(t, "save_folder_snapshot_cmd",
                           R"({"rootPath":)" + pj::to_json((t / "root").string()) + R"(,"outPath":)" + pj::to_json(out) +
                               R"(,"includeHashes":true,"options":null})");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The count covers a.txt and the folder named empty; the root itself is not counted.
  EXPECT_EQ(r.out, "2\n");
  const Invoked back = invoke(t, "compare_folders_cmd",
                              R"({"leftRoot":)" + pj::to_json((t / "root").string()) + R"(,"rightRoot":)" +
                                  pj::to_json(out) + R"(,"options":{"criteria":"sha256"}})");
  ASSERT_EQ(back.exit_code, 0) << back.err;
  auto v = pj::parse(back.out);
  ASSERT_TRUE(v);
  // Only a.txt counts as a file here, although the snapshot also holds a folder.
  EXPECT_EQ((*v)["stats"]["sameFiles"], 1);
  EXPECT_EQ((*v)["rightIsArchive"], true);
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {R"({"rootPath":"  ","outPath":"x","includeHashes":false})", "输入参数无效: 路径不能为空 / Path cannot be empty"},
      {R"({"rootPath":"a/../b","outPath":"x","includeHashes":false})",
       "权限受限: 拒绝包含 '..' 的路径 / Traversal path rejected: a/../b"},
      {R"({"rootPath":)" + pj::to_json((t / "root").string()) + R"(,"outPath":)" + pj::to_json((t / "root").string()) +
           R"(,"includeHashes":false})",
       "IO 错误: "},
  };
  // Only the start of each message is compared. In the last case the output path is an existing
  // folder, and the text after the prefix comes from the failed write.
  for (const auto& [args, want] : refusals) {
    const Invoked f = invoke(t, "save_folder_snapshot_cmd", args);
    EXPECT_EQ(f.exit_code, 1) << args;
    EXPECT_TRUE(f.err.starts_with(want)) << args << " -> " << f.err;
  }
}
