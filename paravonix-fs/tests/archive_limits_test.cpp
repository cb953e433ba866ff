// The archive limits, on cheap fixtures: sparse files, zeros that compress to almost nothing, crafted records.
#include <gtest/gtest.h>

#include <fstream>

#include "fs_test_util.hpp"
#include "paravonix/core/error.hpp"
#include "paravonix/fs/archive.hpp"

using namespace paravonix;
using fst::Tree;

namespace {

// The comma expression runs the installation while the program's static objects are set up, before
// the first test, and leaves true as the value.
const bool kReaderInstalled = (fs::install_archive_entry_reader(), true);

// ASSERT_TRUE needs a function that returns void, and on failure it leaves only this helper. The
// test is then marked failed, but its next statements still run.
void py(const std::filesystem::path& dir, const std::string& script) {
  core::ProcessSpec spec;
  spec.program = "/usr/bin/python3";
  spec.args = {"-c", script};
  spec.cwd = dir;
  auto r = core::run_process(spec);
  ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().message());
}

void sh(const std::filesystem::path& dir, const std::string& line) {
  core::ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", line};
  spec.cwd = dir;
  auto r = core::run_process(spec);
  ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().message());
}

// A success becomes "(no error)", so a call that should have failed shows up as a plain text
// mismatch.
template <typename T>
std::string error_of(const core::CoreResult<T>& r) {
  return r ? std::string("(no error)") : core::display_core_error(r.error());
}

// Tar members whose data are holes: (name, size) pairs, written by tarfile's own header code.
const char* kSparseTar = R"(
import tarfile, sys
def sparse_tar(path, members, gz=False):
    with open(path, 'wb') as f:
        for name, size in members:
            i = tarfile.TarInfo(name); i.size = size; i.mtime = 1700000000
            f.write(i.tobuf(tarfile.GNU_FORMAT))
            f.seek(size + (-size % 512), 1)
        f.write(bytes(1024))
)";

// The budget message appears in two shapes. When the limit is hit in the content of a wanted file,
// both languages stand together behind the IO prefix. When it is hit while the tar is being
// walked, each language half is placed in its own half of the parse error, which is why the halves
// are also kept apart.
const std::string kBudget = "压缩包累计解压字节数超出安全上限 (1 GB) / Cumulative archive decompression limit exceeded";
const std::string kBudgetZh = "压缩包累计解压字节数超出安全上限 (1 GB)", kBudgetEn = "Cumulative archive decompression limit exceeded";

}  // namespace

TEST(ArchiveLimits, TarStreamBudgetAndEntrySizes) {
  Tree t;
  // Nine files of 120 MiB make 1080 MiB, over the 1024 MiB budget, while each stays under the 128
  // MiB entry limit, so only the budget can stop the walk. Eight files make 960 MiB, so the limit
  // falls inside f9.bin.
  const int M = 1 << 20;
  std::string members;
  for (int i = 1; i <= 9; ++i) members += "('f" + std::to_string(i) + ".bin', " + std::to_string(120 * M) + "),";
  py(t.dir, std::string(kSparseTar) + "sparse_tar('nine.tar', [" + members + "('after.txt', 3)])\n" +
                "sparse_tar('big.tar', [('small.txt', 1), ('big.bin', 200000000)])\n" +
                "sparse_tar('cap.tar', [('exact.bin', 134217728), ('over.bin', 134217729)])\n");
  // Listing: the budget is hit inside a listed file's content.
  EXPECT_EQ(error_of(fs::list_archive_entries(t / "nine.tar", nullptr, nullptr, std::nullopt)), "IO 错误: " + kBudget);
  // ... and inside passed-over data.
  auto only = core::compile_mask_set(std::vector<std::string>{"after.txt"});
  // Only after.txt passes the mask, yet the nine files before it still have to be passed over and
  // still use up the budget. The error therefore comes from moving on to the next entry.
  EXPECT_EQ(error_of(fs::list_archive_entries(t / "nine.tar", &*only, nullptr, std::nullopt)),
            "格式解析失败: 解析 TAR 条目失败 " + (t / "nine.tar").string() + ": " + kBudgetZh +
                " / Could not parse a TAR entry of " + (t / "nine.tar").string() + ": " + kBudgetEn);
  EXPECT_EQ(error_of(fs::read_archive_entry(t / "nine.tar", "after.txt")), "格式解析失败: 读取 TAR 条目失败: " + kBudgetZh + " / Could not read the TAR entry: " + kBudgetEn);
  // This is the entry in which the budget runs out, so the failure comes from reading its content
  // and not from the walk.
  EXPECT_EQ(error_of(fs::read_archive_entry(t / "nine.tar", "f9.bin")), "IO 错误: " + kBudget);
  // An earlier file is read from its last copy, which the walk cannot name before the budget ends it.
  EXPECT_EQ(error_of(fs::read_archive_entry(t / "nine.tar", "f8.bin")), "格式解析失败: 读取 TAR 条目失败: " + kBudgetZh + " / Could not read the TAR entry: " + kBudgetEn);
  // A file over 128 MiB by its header fails the listing even when excluded.
  auto exc = core::compile_mask_set(std::vector<std::string>{"*.bin"});
  // The header of big.bin declares 200,000,000 bytes, over 134,217,728. The size is judged before
  // the mask could drop the entry.
  EXPECT_EQ(error_of(fs::list_archive_entries(t / "big.tar", nullptr, &*exc, std::nullopt)),
            "输入参数无效: TAR 压缩包条目超出安全上限 (128 MB) / TAR entry over the 128 MB safety limit");
  // 134,217,728 bytes are exactly 128 MiB and are still read in full; one byte more, as in
  // over.bin, is refused.
  auto exact = fs::read_archive_entry(t / "cap.tar", "exact.bin");
  ASSERT_TRUE(exact) << error_of(exact);
  EXPECT_EQ(exact->size(), 134217728u);
  EXPECT_EQ(error_of(fs::read_archive_entry(t / "cap.tar", "over.bin")),
            "输入参数无效: 压缩包条目超出安全读取上限 (128 MB): " + (t / "cap.tar").string() +
                "!/over.bin / Archive entry over the 128 MB read safety limit: " + (t / "cap.tar").string() + "!/over.bin");
}

TEST(ArchiveLimits, TarGzIsJudgedByItsDecompressedStream) {
  Tree t;
  const int M = 1 << 20;
  std::string members;
  for (int i = 1; i <= 9; ++i) members += "('f" + std::to_string(i) + ".bin', " + std::to_string(120 * M) + "),";
  // The tar is compressed in blocks of 1 MiB, so Python never holds the 1080 MiB at once. The
  // window value 31 makes zlib write a gzip header and trailer.
  py(t.dir, std::string(kSparseTar) + "sparse_tar('nine.tar', [" + members + "])\n" +
                "import zlib\n"
                "c = zlib.compressobj(1, zlib.DEFLATED, 31)\n"
                "with open('nine.tar', 'rb') as src, open('zeros.tar.gz', 'wb') as out:\n"
                "    while True:\n"
                "        b = src.read(1 << 20)\n"
                "        if not b: break\n"
                "        out.write(c.compress(b))\n"
                "    out.write(c.flush())\n");
  std::filesystem::remove(t / "nine.tar");
  // The compressed file is far below each limit, so the refusal that follows can only come from
  // counting decompressed bytes.
  EXPECT_LT(std::filesystem::file_size(t / "zeros.tar.gz"), 8u << 20);
  EXPECT_EQ(error_of(fs::list_archive_entries(t / "zeros.tar.gz", nullptr, nullptr, std::nullopt)), "IO 错误: " + kBudget);
}

TEST(ArchiveLimits, EntryCounts) {
  Tree t;
  // 100,001 real entries by zipfile, and end records that only declare a count.
  py(t.dir, R"(
import zipfile, struct, tarfile
with zipfile.ZipFile('many.zip', 'w') as z:
    for i in range(100001): z.writestr('f%d' % i, b'')
def eocd(n):
    z64 = struct.pack('<IQHHIIQQQQ', 0x06064b50, 44, 45, 45, 0, 0, n, n, 0, 0)
    loc = struct.pack('<IIQI', 0x07064b50, 0, 0, 1)
    return z64 + loc + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
open('declared.zip', 'wb').write(eocd(100001))
open('exact.zip', 'wb').write(eocd(100000))
with open('links.tar', 'wb') as f:
    for i in range(100001):
        ti = tarfile.TarInfo('l%d' % i); ti.type = tarfile.SYMTYPE; ti.linkname = 'x'
        f.write(ti.tobuf(tarfile.GNU_FORMAT))
    f.write(bytes(1024))
with open('exact.tar', 'wb') as f:
    for i in range(100000):
        ti = tarfile.TarInfo('l%d' % i); ti.type = tarfile.SYMTYPE; ti.linkname = 'x'
        f.write(ti.tobuf(tarfile.GNU_FORMAT))
    f.write(bytes(1024))
)");
  EXPECT_EQ(error_of(fs::list_archive_entries(t / "many.zip", nullptr, nullptr, std::nullopt)),
            "输入参数无效: ZIP 压缩包条目数 (100001) 超过安全上限 (100000) / The ZIP archive has 100001 entries, over the "
            "safety limit of 100000");
  // This file has end records but no directory, and the answer is the same as for many.zip. The
  // declared count is therefore judged before any entry is read.
  EXPECT_EQ(error_of(fs::list_archive_entries(t / "declared.zip", nullptr, nullptr, std::nullopt)),
            "输入参数无效: ZIP 压缩包条目数 (100001) 超过安全上限 (100000) / The ZIP archive has 100001 entries, over the "
            "safety limit of 100000");
  // 100,000 passes the count test; this record then has no directory behind it.
  EXPECT_TRUE(error_of(fs::list_archive_entries(t / "exact.zip", nullptr, nullptr, std::nullopt))
                  .starts_with("格式解析失败: 无法读取 ZIP 压缩包 "));
  // A tar declares no entry count, so the limit is met only on walking past it, and the message
  // gives no total as the ZIP one does.
  EXPECT_EQ(error_of(fs::list_archive_entries(t / "links.tar", nullptr, nullptr, std::nullopt)),
            "输入参数无效: TAR 压缩包条目数超出安全上限 (100000) / The TAR archive has more entries than the safety limit of "
            "100000");
  auto exact = fs::list_archive_entries(t / "exact.tar", nullptr, nullptr, std::nullopt);
  ASSERT_TRUE(exact) << error_of(exact);
  EXPECT_EQ(exact->size(), 100000u);  // each one a link
  // Reading sets no count limit.
  EXPECT_EQ(*fs::read_archive_entry(t / "many.zip", "f100000"), "");
}

TEST(ArchiveLimits, SevenZipAllowanceAndEntrySize) {
  Tree t;
  // The nine sparse files hold only zeros and shrink to a small archive. Each is 120 MiB, under
  // the 128 MiB limit for one entry, so the refusal of nine.7z is about the scan allowance and not
  // about a single file.
  sh(t.dir, "mkdir nine big && for i in 1 2 3 4 5 6 7 8 9; do truncate -s 120M nine/f$i.bin; done && "
            "truncate -s 200000000 big/big.bin && printf ok > big/ok.txt && "
            "7zz a -bd -bso0 -mx=1 nine.7z ./nine/* && (cd big && 7zz a -bd -bso0 -mx=1 ../big.7z big.bin ok.txt) && "
            "rm -r nine big");
  EXPECT_EQ(error_of(fs::list_archive_entries(t / "nine.7z", nullptr, nullptr, std::nullopt)),
            "输入参数无效: 压缩包条目超出安全扫描上限 (64 MB) / Archive entries over the 64 MB scan safety limit");
  EXPECT_EQ(error_of(fs::list_archive_entries(t / "big.7z", nullptr, nullptr, std::nullopt)),
            "输入参数无效: 7Z 条目超出安全上限 (128 MB): big.bin / 7z entry over the 128 MB safety limit: big.bin");
  // Here the mask helps: the oversized big.bin is excluded and ok.txt is listed. The tar listing
  // above fails in the same situation.
  auto exc = core::compile_mask_set(std::vector<std::string>{"*.bin"});
  auto l = fs::list_archive_entries(t / "big.7z", nullptr, &*exc, std::nullopt);
  ASSERT_TRUE(l) << error_of(l);
  EXPECT_EQ(l->size(), 1u);
  // Reading has its own message, which names the archive and the entry, while the listing error
  // gives only the entry name.
  EXPECT_EQ(error_of(fs::read_archive_entry(t / "big.7z", "big.bin")),
            "输入参数无效: 压缩包条目超出安全读取上限 (128 MB): " + (t / "big.7z").string() +
                "!/big.bin / Archive entry over the 128 MB read safety limit: " + (t / "big.7z").string() + "!/big.bin");
}
