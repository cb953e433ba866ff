#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

#include "../../paravonix-core/tests/store_test_util.hpp"
#include "../../paravonix-core/tests/trash_cli_util.hpp"
#include "paravonix/core/process.hpp"
#include "paravonix/platform/base64.hpp"
#include "paravonix/platform/memory.hpp"
#include "paravonix/platform/trash.hpp"

namespace pp = paravonix::platform;
namespace stdfs = std::filesystem;

TEST(Base64, StrictDecoding) {
  struct Case {
    std::string in;
    std::string out;
    std::string err;
  } cases[] = {
      {"", "", ""},
      {"aGk=", "hi", ""},
      {"aGVsbG8=", "hello", ""},
      {"aGVsbG8h", "hello!", ""},
      {"+/+/", "\xfb\xff\xbf", ""},
      {"aGk", "", "Invalid input length: 3"},
      {"aGVsbG8", "", "Invalid input length: 7"},
      {"aG!k", "", "Invalid symbol 33, offset 2."},
      {"aGk-", "", "Invalid symbol 45, offset 3."},
      {"aGl=", "", "Invalid last symbol 108, offset 2."},
      {"aR==", "", "Invalid last symbol 82, offset 1."},
      {"a===", "", "Invalid padding"},
      {"aG=k", "", "Invalid padding"},
      {"aGk==", "", "Invalid padding"},
  };
  for (const auto& c : cases) {
    auto r = pp::decode_base64_strict(c.in);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << c.in << ": " << r.error();
      EXPECT_EQ(*r, c.out) << c.in;
    } else {
      ASSERT_FALSE(r) << c.in;
      EXPECT_EQ(r.error(), c.err) << c.in;
    }
  }
}

// What the encoder writes the strict decoder reads back, for every tail length; unpadded only drops the "=".
TEST(Base64, EncodingRoundTrips) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes.push_back(static_cast<char>(i * 37 + 11));
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const std::string_view in(bytes.data(), n);
    const std::string padded = pp::encode_base64(in);
    auto back = pp::decode_base64_strict(padded);
    ASSERT_TRUE(back) << n << ": " << back.error();
    EXPECT_EQ(*back, in);
    std::string bare = padded;
    while (!bare.empty() && bare.back() == '=') bare.pop_back();
    EXPECT_EQ(pp::encode_base64(in, false), bare);
  }
  std::string out = "data:,";
  pp::append_base64(out, "hello!");
  EXPECT_EQ(out, "data:,aGVsbG8h");
}

// The real desktop Trash under a scratch home: trash-list must show what went there with its original path, and
// a link goes without its target.
TEST(DesktopTrash, MovesPathsWhereTrashListFindsThem) {
  std::string tmpl = (stdfs::temp_directory_path() / "pv-trash-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(tmpl.data()));
  const stdfs::path dir = tmpl;
  const stdfs::path data = dir / "data";
  stdfs::create_directories(data);
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  std::ofstream(dir / "a.txt") << "a";
  std::ofstream(dir / "target.txt") << "t";
  stdfs::create_directories(dir / "folder/sub");
  stdfs::create_symlink(dir / "target.txt", dir / "link");
  // A name too long to take ".trashinfo" is shortened in the Trash, never split inside a character.
  std::string long_name;
  for (int i = 0; i < 125; ++i) long_name += "\xc3\xa9";
  std::ofstream(dir / long_name) << "l";
  auto trash = pp::make_desktop_trash();
  const stdfs::path items[] = {dir / "a.txt", dir / "folder", dir / "link", dir / long_name};
  auto r = trash->move_to_trash(items);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(stdfs::exists(dir / "a.txt"));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(dir / "link")));
  EXPECT_TRUE(stdfs::exists(dir / "target.txt"));

  paravonix::core::ProcessSpec spec;
  spec.program = "trash-list";
  spec.env_set = {{"XDG_DATA_HOME", data.string()}};
  auto out = paravonix::core::run_process(spec);
  ASSERT_TRUE(out);
  for (const std::string& name : {std::string("a.txt"), std::string("folder"), std::string("link"), long_name})
    EXPECT_NE(out->out.find((dir / name).string() + "\n"), std::string::npos) << name << "\n" << out->out;
  EXPECT_TRUE(stdfs::exists(data / "Trash/files" / long_name.substr(0, 200)));

  const stdfs::path missing[] = {dir / "nothing-here"};
  EXPECT_FALSE(trash->move_to_trash(missing));
  std::error_code ec;
  stdfs::remove_all(dir, ec);
}

// What a run cut short left behind goes at the next one, and only that: an info file of this program whose item
// never arrived, and its temporaries. Items, complete entries and whatever another program wrote stay; while
// another run holds the Trash, nothing is swept.
TEST(DesktopTrash, SweepTakesOnlyThisProgramsHalfMadeEntries) {
  std::string tmpl = (stdfs::temp_directory_path() / "pv-sweep-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(tmpl.data()));
  const stdfs::path dir = tmpl, trash = dir / "data/Trash";
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  stdfs::create_directories(trash / "info");
  stdfs::create_directories(trash / "files");
  const std::string ours = "[Trash Info]\nPath=/x/y\nDeletionDate=2026-01-01T00:00:00\nX-Paravonix-Entry=1\n";
  const std::string theirs = "[Trash Info]\nPath=/x/y\nDeletionDate=2026-01-01T00:00:00\n";
  struct Case {
    const char* info;
    std::string text;
    const char* item;  // in files/, or none
    bool swept;
  } cases[] = {
      {"orphan.trashinfo", ours, nullptr, true},
      {"whole.trashinfo", ours, "whole", false},
      {"other-program.trashinfo", theirs, nullptr, false},
      {".paravonix-trashinfo-77-0", ours, nullptr, true},
      {"gio-temp.trashinfo.AB12CD", theirs, nullptr, false},
      {nullptr, "", "item-without-info", false},
  };
  const auto lay_out = [&] {
    for (const auto& c : cases) {
      if (c.info) std::ofstream(trash / "info" / c.info) << c.text;
      if (c.item) std::ofstream(trash / "files" / c.item) << "x";
    }
  };
  const auto present = [&](const Case& c) { return stdfs::exists(trash / "info" / c.info); };
  lay_out();
  {
    // Another run writing there holds the info folder shared.
    const int busy = ::open((trash / "info").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(busy, LOCK_SH), 0);
    pp::make_desktop_trash()->sweep(dir);
    for (const auto& c : cases)
      if (c.info) {
        EXPECT_TRUE(present(c)) << c.info;
      }
    ::close(busy);
  }
  pp::make_desktop_trash()->sweep(dir);
  for (const auto& c : cases) {
    if (c.info) {
      EXPECT_EQ(present(c), !c.swept) << c.info;
    }
    if (c.item) {
      EXPECT_TRUE(stdfs::exists(trash / "files" / c.item)) << c.item;
    }
  }
  std::error_code ec;
  stdfs::remove_all(dir, ec);
}

// An item on another file system goes to that file system's own Trash ("$topdir/.Trash-$uid"), under its path
// below the top folder, where trash-list finds it; the home Trash is left alone.
TEST(DesktopTrash, ItemsOfAnotherFileSystemGoToItsTopFolderTrash) {
  std::string tmpl = (stdfs::temp_directory_path() / "pv-top-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(tmpl.data()));
  const stdfs::path dir = tmpl, mnt = dir / "mnt";
  stdfs::create_directories(mnt);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=8m") != 0) {
    stdfs::remove_all(dir);
    GTEST_SKIP() << "cannot mount a file system here: " << std::strerror(errno);
  }
  ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
  stdfs::create_directories(mnt / "sub");
  std::ofstream(mnt / "sub/a b.txt") << "a";
  const int sub = ::open((mnt / "sub").c_str(), O_PATH | O_DIRECTORY);
  auto r = pp::make_desktop_trash()->move_to_trash_at(sub, "a b.txt", mnt / "sub/a b.txt");
  ::close(sub);
  ASSERT_TRUE(r) << r.error();
  const stdfs::path top = mnt / (".Trash-" + std::to_string(::geteuid()));
  EXPECT_FALSE(stdfs::exists(mnt / "sub/a b.txt"));
  EXPECT_TRUE(stdfs::exists(top / "files/a b.txt"));
  std::ifstream in(top / "info/a b.txt.trashinfo");
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  EXPECT_TRUE(text.starts_with("[Trash Info]\nPath=sub/a%20b.txt\nDeletionDate=")) << text;
  EXPECT_FALSE(stdfs::exists(dir / "data/Trash/files/a b.txt"));
  paravonix::core::ProcessSpec spec;
  spec.program = "trash-list";
  spec.env_set = {{"XDG_DATA_HOME", (dir / "data").string()}};
  auto out = paravonix::core::run_process(spec);
  ASSERT_TRUE(out);
  EXPECT_NE(out->out.find((mnt / "sub/a b.txt").string() + "\n"), std::string::npos) << out->out;

  // Where that Trash cannot be made, the item is copied into the home Trash and removed only once it is there.
  stdfs::remove_all(top);
  std::ofstream(top) << "not a folder";
  std::ofstream(mnt / "sub/c.txt") << "c";
  const int sub2 = ::open((mnt / "sub").c_str(), O_PATH | O_DIRECTORY);
  r = pp::make_desktop_trash()->move_to_trash_at(sub2, "c.txt", mnt / "sub/c.txt");
  ::close(sub2);
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(stdfs::exists(mnt / "sub/c.txt"));
  std::ifstream copied(dir / "data/Trash/files/c.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "c");
  std::ifstream info(dir / "data/Trash/info/c.txt.trashinfo");
  const std::string home_text{std::istreambuf_iterator<char>(info), {}};
  EXPECT_TRUE(home_text.starts_with("[Trash Info]\nPath=" + (mnt / "sub/c.txt").string() + "\n")) << home_text;
  ::umount2(mnt.c_str(), MNT_DETACH);
  std::error_code ec;
  stdfs::remove_all(dir, ec);
}

namespace {

using pvtest::slurp;
using pvtest::trash_restore_all;

}  // namespace

// The info file records where the held folder is: the caller's path while it still leads there, else the folder's
// present place. trash-restore then puts each item back where it was taken from.
TEST(DesktopTrash, RecordsWhereTheHeldFolderStands) {
  std::string tmpl = (stdfs::temp_directory_path() / "pv-held-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(tmpl.data()));
  const stdfs::path dir = tmpl, data = dir / "data";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  struct Case {
    const char* what;
    std::function<void()> change;  // after the folder is opened
    const char* recorded;          // below dir
  };
  const std::vector<Case> cases = {
      {"unchanged", [] {}, "w/sub/x"},
      {"a folder on the way renamed and replaced by a link",
       [&] {
         stdfs::rename(dir / "w", dir / "w.moved");
         stdfs::create_directories(dir / "elsewhere/sub");
         stdfs::create_directory_symlink(dir / "elsewhere", dir / "w");
       },
       "w.moved/sub/x"},
      {"the folder itself moved", [&] { stdfs::rename(dir / "w/sub", dir / "w/sub2"); }, "w/sub2/x"},
  };
  auto trash = pp::make_desktop_trash();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* p : {"w", "w.moved", "elsewhere", "data"}) stdfs::remove_all(dir / p);
    stdfs::create_directories(dir / "w/sub");
    std::ofstream(dir / "w/sub/x") << "mine";
    const int sub = ::open((dir / "w/sub").c_str(), O_PATH | O_DIRECTORY);
    c.change();
    auto r = trash->move_to_trash_at(sub, "x", dir / "w/sub/x");
    ::close(sub);
    ASSERT_TRUE(r) << r.error();
    const std::string text = slurp(data / "Trash/info/x.trashinfo");
    EXPECT_TRUE(text.starts_with("[Trash Info]\nPath=" + (dir / c.recorded).string() + "\n")) << text;
    EXPECT_EQ(trash_restore_all(data, dir, 3), 1);
    EXPECT_EQ(slurp(dir / c.recorded), "mine");
    EXPECT_FALSE(stdfs::exists(dir / "elsewhere/sub/x"));
  }
  std::error_code ec;
  stdfs::remove_all(dir, ec);
}

// A name the Trash holds many times already takes a new one in a few tries, not one per copy: the item's own name,
// two counted ones, then a random number. trash-list shows each under its path and trash-restore brings it back.
TEST(DesktopTrash, TakenNamesCostAFewTries) {
  std::string tmpl = (stdfs::temp_directory_path() / "pv-names-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(tmpl.data()));
  const stdfs::path dir = tmpl, data = dir / "data", info = data / "Trash/info";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  stdfs::create_directories(info);
  stdfs::create_directories(data / "Trash/files");
  // Copies that another program left, named the counted way up to x.300.
  for (int n = 1; n <= 300; ++n) {
    const std::string name = n == 1 ? "x" : "x." + std::to_string(n);
    std::ofstream(info / (name + ".trashinfo")) << "[Trash Info]\nPath=/old/x\nDeletionDate=2026-01-01T00:00:00\n";
    std::ofstream(data / "Trash/files" / name) << "old";
  }
  auto trash = pp::make_desktop_trash();
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    std::ofstream(dir / "x") << "new " << i;
    const stdfs::path one[] = {dir / "x"};
    auto r = trash->move_to_trash(one);
    ASSERT_TRUE(r) << r.error();
  }
  for (const auto& e : stdfs::directory_iterator(info))
    if (slurp(e.path()).find("Path=" + (dir / "x").string() + "\n") != std::string::npos)
      names.insert(e.path().filename().string());
  ASSERT_EQ(names.size(), 20u);
  for (const auto& n : names) {
    const std::string number = n.substr(2, n.size() - 2 - 10);
    EXPECT_TRUE(n.starts_with("x.") && number.size() == 10 && number.find_first_not_of("0123456789") == std::string::npos)
        << n;
  }
  paravonix::core::ProcessSpec spec;
  spec.program = "trash-list";
  spec.env_set = {{"XDG_DATA_HOME", data.string()}};
  auto out = paravonix::core::run_process(spec);
  ASSERT_TRUE(out);
  std::size_t listed = 0;
  for (std::size_t at = 0; (at = out->out.find(" " + (dir / "x").string() + "\n", at)) != std::string::npos; ++at) ++listed;
  EXPECT_EQ(listed, 20u) << out->out;
  EXPECT_EQ(trash_restore_all(data, dir, 1), 1);
  EXPECT_TRUE(slurp(dir / "x").starts_with("new ")) << slurp(dir / "x");
  std::error_code ec;
  stdfs::remove_all(dir, ec);
}

// Only the pages named are given back: the patch applier relies on the lines after them staying.
TEST(Memory, DiscardsOnlyTheNamedPages) {
  const std::size_t page = pp::memory_page_size();
  ASSERT_GE(page, 4096u);
  void* map = ::mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  auto* bytes = static_cast<unsigned char*>(map);
  std::fill(bytes, bytes + 3 * page, 0xAB);
  pp::discard_pages(bytes + page, page);
  EXPECT_EQ(bytes[page - 1], 0xAB);
  EXPECT_EQ(std::count(bytes + page, bytes + 2 * page, 0), static_cast<std::ptrdiff_t>(page));
  EXPECT_EQ(bytes[2 * page], 0xAB);
  ::munmap(map, 3 * page);
}
