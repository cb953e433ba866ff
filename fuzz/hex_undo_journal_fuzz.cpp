// The undo journal of hex patches, as the next open finds it beside a file. The first byte's low bit seals the
// rest (the file's real device and inode put in, the checksum recomputed) so that the fuzzer gets past the
// seal into the runs. A journal that is dropped unapplied must leave the file as it was; whatever happens,
// a journal that was acted on is gone afterwards.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "undo_journal.hpp"

namespace d = paravonix::hex::detail;
namespace fs = std::filesystem;

namespace {

// Never destroyed, so that the exit handler that removes the folder can still name it.
const std::string* g_dir = nullptr;

const fs::path& work_dir() {
  static const fs::path dir = [] {
    std::string t = (fs::temp_directory_path() / "pv-journal-fuzz-XXXXXX").string();
    if (!::mkdtemp(t.data())) std::abort();
    g_dir = new std::string(t);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(*g_dir, ec);
    });
    return fs::path(t);
  }();
  return dir;
}

void put(const fs::path& p, const std::uint8_t* b, std::size_t n) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  if (n && ::write(fd, b, n) != static_cast<ssize_t>(n)) std::abort();
  ::close(fd);
}

std::vector<std::uint8_t> get(const fs::path& p) {
  std::vector<std::uint8_t> out;
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  std::uint8_t buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.insert(out.end(), buf, buf + n);
  ::close(fd);
  return out;
}

std::uint64_t fnv1a(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1 << 20)) return 0;
  const fs::path file = work_dir() / "f.bin", journal = work_dir() / d::journal_name("f.bin");
  std::vector<std::uint8_t> content(300);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7);
  put(file, content.data(), content.size());
  struct stat st {};
  ::stat(file.c_str(), &st);

  std::vector<std::uint8_t> j(data + 1, data + size);
  if ((data[0] & 1) && j.size() >= 8 + 16 + 8) {
    for (int i = 0; i < 8; ++i) {
      j[8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(st.st_dev) >> (8 * i));
      j[16 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(st.st_ino) >> (8 * i));
    }
    const std::uint64_t h = fnv1a(j.data(), j.size() - 8);
    for (int i = 0; i < 8; ++i) j[j.size() - 8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(h >> (8 * i));
  }
  put(journal, j.data(), j.size());

  const int dirfd = ::open(work_dir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd < 0) std::abort();
  const d::Recovery r = d::recover_patch_journal(dirfd, "f.bin");
  ::close(dirfd);
  if (r == d::Recovery::discarded && get(file) != content) paravonix::fuzz::fail("a dropped journal changed the file");
  if ((r == d::Recovery::discarded || r == d::Recovery::rolledBack) && fs::exists(journal))
    paravonix::fuzz::fail("a journal that was acted on is still there");
  if (r == d::Recovery::busy) paravonix::fuzz::fail("nobody holds this journal");
  std::error_code ec;
  fs::remove(journal, ec);
  return 0;
}
