// A zip side byte-compared with a plain folder: its entries are read in one pass against the folder's files, and
// the verdicts are those of a compare that reads each entry on its own.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "fs_test_util.hpp"
#include "paravonix/fs/archive.hpp"
#include "paravonix/fs/folder_compare.hpp"

using namespace paravonix;
using fst::Tree;

namespace {

const bool kReaderInstalled = (fs::install_archive_entry_reader(), true);

std::map<std::string, fs::FolderEntryStatus> statuses(const std::filesystem::path& l, const std::filesystem::path& r,
                                                      fs::CompareCriteria c) {
  fs::FolderCompareOptions o = fs::default_folder_compare_options();
  o.criteria = c;
  std::map<std::string, fs::FolderEntryStatus> out;
  auto res = fs::compare_folders(l, r, o);
  EXPECT_TRUE(res.has_value());
  if (res)
    for (const auto& e : res->entries)
      if (!e.isDir) out[e.relPath] = e.status;
  return out;
}

}  // namespace

TEST(ZipAgainstFolder, OnePassGivesTheVerdictsOfEntryReads) {
  Tree t;
  for (const char* n : {"same.txt", "changed.txt", "longer.txt", "gone.txt", "twice.txt", "damaged.txt"})
    t.file(std::string("src/d/") + n, std::string(n) + " holds some text that deflates\n");
  t.file("src/big.bin", std::string(300000, 'x') + "end");
  // Larger than the span read at once: read on its own between the small ones.
  fst::run("python3", {"-c", "import os; open('" + (t / "src/d/huge.bin").string() + "','wb').write(os.urandom(5 << 20))"});
  fst::run("sh", {"-c", "cd '" + (t / "src").string() + "' && zip -qr ../x.zip ."});
  // A second copy of d/twice.txt after the first: the listing shows the last one.
  fst::run("python3", {"-c",
                       "import zipfile,warnings; warnings.simplefilter('ignore'); "
                       "z=zipfile.ZipFile('" + (t / "x.zip").string() + "','a'); "
                       "z.writestr('d/twice.txt','the later copy of twice\\n'); z.close()"});
  // One entry's deflated bytes damaged where its size stays.
  fst::run("python3", {"-c",
                       "import zipfile; p='" + (t / "x.zip").string() + "'; z=zipfile.ZipFile(p); "
                       "i=[x for x in z.infolist() if x.filename=='d/damaged.txt'][0]; z.close(); "
                       "b=bytearray(open(p,'rb').read()); h=i.header_offset; "
                       "o=h+30+int.from_bytes(b[h+26:h+28],'little')+int.from_bytes(b[h+28:h+30],'little')+3; "
                       "b[o]^=0x55; open(p,'wb').write(b)"});
  t.file("src/d/changed.txt", std::string("changed.txt holds some text that deflates") + "!");
  t.file("src/d/longer.txt", "longer.txt holds some more text than it did\n");
  std::filesystem::remove(t / "src/d/gone.txt");
  t.file("src/d/new.txt", "new\n");
  t.file("src/d/twice.txt", "the later copy of twice\n");

  auto map = fs::list_tar_against_folder(t / "x.zip", nullptr, nullptr, std::nullopt, t / "src");
  ASSERT_TRUE(map.has_value());
  auto peer = [&](const std::string& rel) { return map->at(rel).peerEqual; };
  EXPECT_EQ(peer("d/same.txt"), std::optional<bool>(true));
  EXPECT_EQ(peer("d/changed.txt"), std::optional<bool>(false));
  EXPECT_EQ(peer("d/twice.txt"), std::optional<bool>(true));
  EXPECT_EQ(peer("big.bin"), std::optional<bool>(true));
  EXPECT_EQ(peer("d/huge.bin"), std::optional<bool>(true));
  // Told by the compare itself: sizes that differ, a file the folder lacks, data that cannot be read.
  EXPECT_EQ(peer("d/longer.txt"), std::nullopt);
  EXPECT_EQ(peer("d/gone.txt"), std::nullopt);
  EXPECT_EQ(peer("d/damaged.txt"), std::nullopt);

  // Both ways round, the byte verdicts are the digest compare's, which reads every entry on its own.
  for (const auto& [l, r] : {std::pair{t / "src", t / "x.zip"}, std::pair{t / "x.zip", t / "src"}}) {
    const auto fast = statuses(l, r, fs::CompareCriteria::binary);
    EXPECT_EQ(fast, statuses(l, r, fs::CompareCriteria::sha256));
    EXPECT_EQ(fast.at("d/same.txt"), fs::FolderEntryStatus::same);
    EXPECT_EQ(fast.at("d/twice.txt"), fs::FolderEntryStatus::same);
    EXPECT_EQ(fast.at("d/huge.bin"), fs::FolderEntryStatus::same);
    EXPECT_EQ(fast.at("d/damaged.txt"), fs::FolderEntryStatus::error);
    EXPECT_NE(fast.at("d/changed.txt"), fs::FolderEntryStatus::same);
  }
}
