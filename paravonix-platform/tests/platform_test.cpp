#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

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
  auto trash = pp::make_desktop_trash();
  const stdfs::path items[] = {dir / "a.txt", dir / "folder", dir / "link"};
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
  for (const char* name : {"a.txt", "folder", "link"})
    EXPECT_NE(out->out.find((dir / name).string() + "\n"), std::string::npos) << name << "\n" << out->out;

  const stdfs::path missing[] = {dir / "nothing-here"};
  EXPECT_FALSE(trash->move_to_trash(missing));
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
