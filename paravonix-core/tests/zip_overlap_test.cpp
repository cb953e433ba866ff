#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "document_test_util.hpp"
#include "paravonix/core/zip.hpp"
#include "temp_dir.hpp"

using namespace paravonix::core;
using namespace doctest_util;

namespace {

// Two zip-bomb forms: ten directory records naming one deflate stream, and an entry whose stored data holds
// the next entry's local header and data. Then a name stored twice, which is no overlap.
constexpr const char* kOverlapScript = R"PY(
import struct, zlib, sys, zipfile, warnings
def local(name, data, method, crc, usize):
    return struct.pack('<IHHHHHIIIHH', 0x04034b50, 20, 0, method, 0, 0, crc, len(data), usize, len(name), 0) + name + data
def central(name, csize, usize, method, crc, off):
    return struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 20, 0, method, 0, 0, crc, csize, usize, len(name),
                       0, 0, 0, 0, 0, off) + name
def end(n, cd, cdoff):
    return struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, n, n, len(cd), cdoff, 0)
raw = b'\0' * (1 << 20)
comp = zlib.compress(raw, 9)[2:-4]
body = local(b'k', comp, 8, zlib.crc32(raw), len(raw))
cd = b''.join(central(b'k%d' % i, len(comp), len(raw), 8, zlib.crc32(raw), 0) for i in range(10))
open('same.zip', 'wb').write(body + cd + end(10, cd, len(body)))
inner = b'inner payload'
b = local(b'b', inner, 0, zlib.crc32(inner), len(inner))
a = local(b'a', b, 0, zlib.crc32(b), len(b))
cd = central(b'a', len(b), len(b), 0, zlib.crc32(b), 0) + central(b'b', len(inner), len(inner), 0, zlib.crc32(inner), 31)
open('nested.zip', 'wb').write(a + cd + end(2, cd, len(a)))
warnings.simplefilter('ignore')
z = zipfile.ZipFile('dup.zip', 'w')
z.writestr('x.txt', 'first'); z.writestr('x.txt', 'second'); z.close()
)PY";

Bytes load(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(ZipReader, RefusesEntriesWhoseBytesOverlapAsUnzipDoes) {
  TempDir t;
  t.write("gen.py", kOverlapScript);
  ASSERT_EQ(std::system(("cd '" + t.dir.string() + "' && python3 gen.py").c_str()), 0);
  auto unzip_ok = [&](const char* name) {
    return std::system(("unzip -tqq '" + (t.dir / name).string() + "' >/dev/null 2>&1").c_str()) == 0;
  };
  const Bytes same = load(t.dir / "same.zip"), nested = load(t.dir / "nested.zip"), dup = load(t.dir / "dup.zip");
  EXPECT_EQ(error_of(zip::ZipArchive::open(same)), "data of k0 and k1 overlap (possible zip bomb)");
  EXPECT_EQ(error_of(zip::ZipArchive::open(nested)), "data of a and b overlap (possible zip bomb)");
  const int fd = ::open((t.dir / "same.zip").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(zip::ZipArchive::open(zip::file_source(fd, same.size())));
  auto d = zip::ZipArchive::open(dup);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->entries().size(), 2u);
  // The peer draws the same line.
  EXPECT_FALSE(unzip_ok("same.zip"));
  EXPECT_FALSE(unzip_ok("nested.zip"));
  EXPECT_TRUE(unzip_ok("dup.zip"));
}

TEST(ZipReader, RefusesDataRunningIntoTheNextLocalHeader) {
  // The first entry's central record claims 40 more data bytes than it has: its fixed header and data alone
  // stop short of the second local header, but with its 40-byte name they run into it.
  Bytes z = make_zip({{std::string(40, 'n'), to_bytes("0123456789"), false}, {"b", to_bytes("tail"), false}});
  auto a = zip::ZipArchive::open(z);
  ASSERT_TRUE(a) << a.error();
  const std::size_t firstCentral = z.size() - 22 - (46 + 40) - (46 + 1);
  set32(z, firstCentral + 20, 50);
  auto b = zip::ZipArchive::open(z);
  ASSERT_TRUE(b) << b.error();
  ASSERT_EQ(b->entries()[0].compressedSize, 50u);
  EXPECT_EQ(error_of(b->open_entry(0)), "data of " + std::string(40, 'n') + " and b overlap (possible zip bomb)");
  EXPECT_TRUE(b->open_entry(1));
}
