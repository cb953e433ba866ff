// Archives built to hurt: paths whose ancestors add up to gigabytes, names stored twice, 7z headers that
// claim huge dictionaries. Memory is checked in a child under an address-space limit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <vector>

#include "archive/stream.hpp"
#include "fs_test_util.hpp"
#include "paravonix/core/error.hpp"
#include "paravonix/fs/archive.hpp"

using namespace paravonix;
using fst::Tree;

namespace {

const bool kReaderInstalled = (fs::install_archive_entry_reader(), true);

void py(const std::filesystem::path& dir, const std::string& script) {
  core::ProcessSpec spec;
  spec.program = "/usr/bin/python3";
  spec.args = {"-c", script};
  spec.cwd = dir;
  auto r = core::run_process(spec);
  ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error().message());
}

std::string run(const std::filesystem::path& dir, const std::string& line) {
  core::ProcessSpec spec;
  spec.program = "sh";
  spec.args = {"-c", line};
  spec.cwd = dir;
  auto r = core::run_process(spec);
  EXPECT_TRUE(r && r->exit_code == 0) << line << ": " << (r ? r->err : r.error().message());
  return r ? r->out : std::string();
}

template <typename T>
std::string error_of(const core::CoreResult<T>& r) {
  return r ? std::string("(no error)") : core::display_core_error(r.error());
}

// Runs `body` in a child whose address space is capped at `limit` bytes; the child's answer travels back as
// text through a pipe. A child that dies (an allocation the cap refuses) answers "died".
std::string under_address_limit(std::uint64_t limit, const std::function<std::string()>& body) {
  int p[2];
  if (::pipe(p) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    rlimit rl{limit, limit};
    ::setrlimit(RLIMIT_AS, &rl);
    std::string out;
    try {
      out = body();
    } catch (...) {
      out = "threw";
    }
    (void)!::write(p[1], out.data(), out.size());
    ::_exit(0);
  }
  ::close(p[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "died";
  return out;
}

constexpr std::uint64_t kGiB = 1ull << 30;

}  // namespace

TEST(ArchiveHostile, LongPaxPathsAreBoundedByTheListingsPathBytes) {
  Tree t;
  // 200 entries whose pax paths hold 64 segments of 255 bytes (the longest a name may be): about 1 MB of
  // ancestors each, in a small tar.gz. Beside it, one deep long path that stays well inside the bound.
  py(t.dir, R"(
import tarfile, io
seg = 'x' * 255
with tarfile.open('long.tar.gz', 'w:gz', format=tarfile.PAX_FORMAT) as tf:
    for i in range(200):
        ti = tarfile.TarInfo('%d/' % i + '/'.join([seg] * 63)); ti.size = 1
        tf.addfile(ti, io.BytesIO(b'x'))
with tarfile.open('deep.tar', 'w', format=tarfile.PAX_FORMAT) as tf:
    ti = tarfile.TarInfo('/'.join(['d' * 255] * 64)); ti.size = 2
    tf.addfile(ti, io.BytesIO(b'ok'))
)");
  const std::string expected = "输入参数无效: 压缩包条目路径总长超出安全上限 (64 MB) / Archive entry paths exceed the "
                               "total limit (64 MB): " + (t / "long.tar.gz").string();
  const std::string got = under_address_limit(kGiB, [&] {
    return error_of(fs::list_archive_entries(t / "long.tar.gz", nullptr, nullptr, std::nullopt));
  });
  EXPECT_EQ(got, expected);
  // GNU tar lists the same archive: it is well-formed, only too big for a compare side.
  EXPECT_EQ(fst::lines(run(t.dir, "tar tzf long.tar.gz")).size(), 200u);

  auto deep = fs::list_archive_entries(t / "deep.tar", nullptr, nullptr, std::nullopt);
  ASSERT_TRUE(deep) << error_of(deep);
  EXPECT_EQ(deep->size(), 64u);
  const auto& leaf = deep->rbegin()->second;
  EXPECT_FALSE(leaf.isDir);
  EXPECT_EQ(*fs::read_archive_entry(t / "deep.tar", leaf.relPath), "ok");
}

TEST(ArchiveHostile, ANameStoredTwiceIsListedAndReadFromItsLastCopyAsTarAndUnzipExtract) {
  Tree t;
  py(t.dir, R"(
import tarfile, zipfile, io, warnings
warnings.simplefilter('ignore')
def add(tf, name, data=None):
    ti = tarfile.TarInfo(name)
    if data is None:
        ti.type = tarfile.DIRTYPE; tf.addfile(ti)
    else:
        ti.size = len(data); tf.addfile(ti, io.BytesIO(data))
for gz in ('', '.gz'):
    with tarfile.open('dup.tar' + gz, 'w' + (':gz' if gz else '')) as tf:
        add(tf, 'x.txt', b'first'); add(tf, 'y.txt', b'other'); add(tf, './x.txt', b'second!')
        add(tf, 'd', b'a file'); add(tf, 'd/', None)
        l = tarfile.TarInfo('y.txt'); l.type = tarfile.SYMTYPE; l.linkname = 'x.txt'; tf.addfile(l)
with zipfile.ZipFile('dup.zip', 'w') as z:
    z.writestr('x.txt', 'first'); z.writestr('y.txt', 'other'); z.writestr('./x.txt', 'second!')
    z.writestr('d', 'a file'); z.writestr('d/', '')
    z.writestr('z\\w.txt', 'one'); z.writestr('z/w.txt', 'two!')
)");
  for (const char* name : {"dup.tar", "dup.tar.gz", "dup.zip"}) {
    SCOPED_TRACE(name);
    auto m = fs::list_archive_entries(t / name, nullptr, nullptr, std::nullopt);
    ASSERT_TRUE(m) << error_of(m);
    ASSERT_TRUE(m->count("x.txt"));
    EXPECT_EQ(m->at("x.txt").size, 7u);
    EXPECT_EQ(*fs::read_archive_entry(t / name, "x.txt"), "second!");
    // A link stored after a file takes its place, as extraction leaves it: listed as a link, never read through.
    if (std::string(name) == "dup.zip") {
      EXPECT_EQ(*fs::read_archive_entry(t / name, "y.txt"), "other");
    } else {
      EXPECT_EQ(m->at("y.txt").linkTarget, std::optional<std::string>("x.txt"));
      EXPECT_FALSE(fs::read_archive_entry(t / name, "y.txt"));
    }
    // The folder stored after the file is what both see.
    EXPECT_TRUE(m->at("d").isDir);
    EXPECT_EQ(error_of(fs::read_archive_entry(t / name, "d")), "文件或目录不存在: " + (t / name).string() + "!/d");
  }
  auto z = fs::list_archive_entries(t / "dup.zip", nullptr, nullptr, std::nullopt);
  EXPECT_EQ(z->at("z/w.txt").size, 4u);
  EXPECT_EQ(*fs::read_archive_entry(t / "dup.zip", "z/w.txt"), "two!");
  // The peers extract the last copy too.
  run(t.dir, "mkdir -p tx ux && tar -xf dup.tar -C tx --exclude=d && unzip -qq -o dup.zip -x d d/ 'z*' -d ux");
  EXPECT_EQ(run(t.dir, "cat tx/x.txt"), "second!");
  EXPECT_EQ(run(t.dir, "cat ux/x.txt"), "second!");
}

TEST(ArchiveHostile, SevenZipDictionariesAreCutToWhatTheirCodersUnpack) {
  Tree t;
  t.file("src/a.bin", std::string(200'000, 'a') + "tail");
  t.file("src/b.txt", "hello");
  // LZMA and LZMA2 data with a plain header, and an LZMA-packed header; then each first dictionary set to 4 GiB.
  run(t / "src", "7zz a -bd -bso0 -m0=LZMA:d=64k -mhc=off -ms=off ../lzma.7z a.bin b.txt && "
                 "7zz a -bd -bso0 -m0=LZMA2:d=64k -mhc=off ../lzma2.7z a.bin b.txt && "
                 "7zz a -bd -bso0 -m0=LZMA:d=64k ../packed.7z a.bin b.txt");
  py(t.dir, R"(
import struct, zlib
def huge(name, pattern, at, value):
    d = bytearray(open(name + '.7z', 'rb').read())
    off, size = struct.unpack_from('<QQ', d, 12)
    h = 32 + off
    i = d.find(pattern, h, h + size)
    assert i >= 0, name
    d[i + at:i + at + len(value)] = value
    struct.pack_into('<I', d, 28, zlib.crc32(d[h:h + size]))
    struct.pack_into('<I', d, 8, zlib.crc32(d[12:32]))
    open('huge-' + name + '.7z', 'wb').write(d)
huge('lzma', b'\x03\x01\x01\x05', 5, b'\xff\xff\xff\xff')
huge('lzma2', b'\x21\x21\x01', 3, b'\x28')
huge('packed', b'\x03\x01\x01\x05', 5, b'\xff\xff\xff\xff')
)");
  const std::string a = std::string(200'000, 'a') + "tail";
  for (const char* name : {"lzma", "lzma2", "packed"}) {
    SCOPED_TRACE(name);
    const auto path = t / (std::string("huge-") + name + ".7z");
    // libarchive on its own asks for the whole claimed dictionary.
    EXPECT_NE(std::system(("ulimit -v 2000000; bsdtar xOf '" + path.string() + "' >/dev/null 2>&1").c_str()), 0);
    const std::string got = under_address_limit(2 * kGiB, [&] {
      auto plain = fs::list_archive_entries(t / (std::string(name) + ".7z"), nullptr, nullptr, std::nullopt);
      auto m = fs::list_archive_entries(path, nullptr, nullptr, std::nullopt);
      if (!m || !plain) return "listing: " + error_of(m) + " / " + error_of(plain);
      if (m->at("a.bin").sha256 != plain->at("a.bin").sha256 || m->at("b.txt").sha256 != plain->at("b.txt").sha256)
        return std::string("digests differ");
      auto e = fs::read_archive_entry(path, "a.bin");
      if (!e) return "read: " + error_of(e);
      return *e == std::string(200'000, 'a') + "tail" ? std::string("ok") : std::string("content differs");
    });
    EXPECT_EQ(got, "ok");
  }
}

// One file and 2,000 hard links to it, made by GNU tar: compared with the tree it was made from (links there too),
// with a tree of separate copies (one of them changed) and with the file itself left out by a mask, the archive
// is inflated a bounded number of times, not once or twice per link, and every answer is what the bytes say. So
// are text files and links to them under the rules.
TEST(ArchiveHostile, HardLinksAreComparedWithoutInflatingTheArchivePerLink) {
  Tree t;
  py(t.dir,
     "import os, shutil\n"
     "for d in ('src', 'small', 'copies'): os.mkdir(d)\n"
     "open('src/big.bin', 'wb').write(os.urandom(1048576))\n"
     "for i in range(2000): os.link('src/big.bin', f'src/l{i}')\n"
     "open('small/big.bin', 'wb').write(os.urandom(65536))\n"
     "shutil.copy('small/big.bin', 'copies/big.bin')\n"
     "for i in range(40): os.link('small/big.bin', f'small/l{i}'); shutil.copy('small/big.bin', f'copies/l{i}')\n"
     "with open('copies/l7', 'r+b') as f: f.seek(100); f.write(b'x')\n"
     "os.mkdir('texts')\n"
     "for i in range(30): open(f'texts/t{i}.txt', 'w').write(f'line {i}\\n' * 50)\n"
     "for i in range(10): os.link('texts/t0.txt', f'texts/h{i}.txt')\n"
     "for d in ('small', 'copies', 'texts'):\n"
     "  for n in os.listdir(d): os.utime(os.path.join(d, n), (1700000000, 1700000000))\n");
  run(t.dir, "tar czf hl.tar.gz -C src . && tar czf links.tar.gz -C small . && tar czf texts.tar.gz -C texts .");
  struct Case {
    const char* archive;
    const char* folder;
    std::vector<std::string> include;
    std::size_t rows;
    std::set<std::string> differ;
    bool digests = true;  // also with the criteria that digest each folder file (2 GB for the large case)
  };
  const std::vector<Case> cases{
      {"hl.tar.gz", "src", {}, 2001, {}, false},
      {"links.tar.gz", "copies", {}, 41, {"l7"}},
      {"links.tar.gz", "small", {"l*"}, 40, {}},
      {"links.tar.gz", "copies", {"l*"}, 40, {"l7"}},
      {"texts.tar.gz", "texts", {}, 40, {}},  // texts: the rules compare them as text
  };
  for (const auto& c : cases)
    for (auto criteria : {fs::CompareCriteria::binary, fs::CompareCriteria::sha256, fs::CompareCriteria::rulesBased})
      for (bool archive_left : {true, false}) {
        if (!c.digests && criteria != fs::CompareCriteria::binary) continue;
        SCOPED_TRACE(std::string(c.archive) + " " + c.folder + (c.include.empty() ? "" : " l*") + " criteria " +
                     std::to_string(static_cast<int>(criteria)) + (archive_left ? " left" : " right"));
        fs::FolderCompareOptions o = fs::default_folder_compare_options();
        o.criteria = criteria;
        o.detectRenames = false;
        o.includeMasks = c.include;
        const auto before = fs::archive::gzip_streams_started();
        auto cmp = archive_left ? fs::compare_folders(t / c.archive, t / c.folder, o)
                                : fs::compare_folders(t / c.folder, t / c.archive, o);
        ASSERT_TRUE(cmp) << error_of(cmp);
        EXPECT_LE(fs::archive::gzip_streams_started() - before, 2u);
        ASSERT_EQ(cmp->entries.size(), c.rows);
        for (const auto& e : cmp->entries) {
          const auto want = c.differ.contains(e.relPath) ? fs::FolderEntryStatus::diff : fs::FolderEntryStatus::same;
          if (e.status != want) ADD_FAILURE() << e.relPath << ": " << e.detail.value_or("");
        }
      }
}
