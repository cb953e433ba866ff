// Listing a 50,000-entry zip and tar.gz against unzip -Z1, tar tzf and bsdtar -tf, on the same files in one run
// (warm cache, best of five each). Prints the times and our time as a ratio of each peer's.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "paravonix/core/process.hpp"
#include "paravonix/fs/archive.hpp"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The minimum is kept because other load on the machine can only add time to a run. The first of
// the five also warms the cache for the rest.
double best_ms(const std::function<void()>& f) {
  double best = 1e300;
  for (int i = 0; i < 5; ++i) {
    const auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

// False both when the program could not be run and when it exits with a code other than 0.
bool run(const std::string& program, std::vector<std::string> args, const stdfs::path& cwd) {
  paravonix::core::ProcessSpec s;
  s.program = program;
  s.args = std::move(args);
  s.cwd = cwd;
  auto r = paravonix::core::run_process(s);
  return r && r->exit_code == 0;
}

}  // namespace

int main() {
  // The process id in the name keeps two runs at the same time out of each other's files.
  const stdfs::path dir = stdfs::temp_directory_path() / ("pv-archive-bench-" + std::to_string(::getpid()));
  stdfs::create_directories(dir);
  // Writes the same 50,000 files into both archives, spread over 500 folders: i = 501 gives
  // d001/file-00501.txt, whose data is that name four times, 76 bytes. The script uses bare file
  // names, so it relies on `dir` being its working directory.
  const bool made = run("/usr/bin/python3",
                        {"-c",
                         "import zipfile, tarfile, io\n"
                         "z = zipfile.ZipFile('b.zip', 'w', zipfile.ZIP_DEFLATED)\n"
                         "t = tarfile.open('b.tar.gz', 'w:gz')\n"
                         "for i in range(50000):\n"
                         "    n = 'd%03d/file-%05d.txt' % (i % 500, i); d = (n * 4).encode()\n"
                         "    z.writestr(n, d)\n"
                         "    ti = tarfile.TarInfo(n); ti.size = len(d); t.addfile(ti, io.BytesIO(d))\n"
                         "z.close(); t.close()\n"},
                        dir);
  if (!made) {
    std::fprintf(stderr, "archive_list_bench: could not make the fixtures\n");
    return 1;
  }
  const auto zip = dir / "b.zip", tgz = dir / "b.tar.gz";
  std::size_t n = 0;
  const double ours_zip = best_ms([&] { n = paravonix::fs::list_archive_entries(zip, nullptr, nullptr, {})->size(); });
  const double unzip = best_ms([&] { run("unzip", {"-Z1", zip.string()}, dir); });
  // Sets `n` again, so the count printed below is that of the tar.gz listing.
  const double ours_tgz = best_ms([&] { n = paravonix::fs::list_archive_entries(tgz, nullptr, nullptr, {})->size(); });
  const double tar = best_ms([&] { run("tar", {"tzf", tgz.string()}, dir); });
  const double bsdtar = best_ms([&] { run("bsdtar", {"-tf", tgz.string()}, dir); });
  std::printf("entries listed: %zu (files and folders)\n", n);
  // A ratio below 1 means our listing was faster: 30 ms against 40 ms prints 0.75. The targets are
  // only printed; missing one doesn't change the exit code.
  std::printf("zip:    ours %.1f ms, unzip -Z1 %.1f ms, ratio %.2f (target <= 1.0)\n", ours_zip, unzip, ours_zip / unzip);
  std::printf("tar.gz: ours %.1f ms (hashing every entry), tar tzf %.1f ms, ratio %.2f (target <= 1.3); "
              "bsdtar -tf %.1f ms, ratio %.2f\n",
              ours_tgz, tar, ours_tgz / tar, bsdtar, ours_tgz / bsdtar);
  stdfs::remove_all(dir);
  return 0;
}
