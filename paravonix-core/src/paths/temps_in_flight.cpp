#include "paravonix/core/temps_in_flight.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <utility>
#include <mutex>
#include <string>

namespace paravonix::core {
namespace {

// One descriptor per folder however many temporaries it holds: a batch copy has thousands in flight.
struct Folder {
  int fd;
  std::size_t uses;
};
struct Noted {
  std::pair<dev_t, ino_t> folder;
  std::string name;
};

std::mutex g_m;
std::map<std::pair<dev_t, ino_t>, Folder> g_folders;
std::map<std::uint64_t, Noted> g_noted;
std::uint64_t g_next = 1;
bool g_closed = false;

}  // namespace

TempsInFlightHold::TempsInFlightHold() { g_m.lock(); }
TempsInFlightHold::~TempsInFlightHold() { g_m.unlock(); }
bool TempsInFlightHold::open() const { return !g_closed; }

std::uint64_t TempsInFlightHold::note(int dirfd, std::string_view name) {
  const std::uint64_t id = g_next++;
  struct stat st {};
  // Without a descriptor to spare the write goes on unnoted: only the end-of-process cleanup misses it.
  if (::fstat(dirfd, &st) != 0) return id;
  const std::pair<dev_t, ino_t> key{st.st_dev, st.st_ino};
  auto f = g_folders.find(key);
  if (f == g_folders.end()) {
    const int fd = ::fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return id;
    f = g_folders.emplace(key, Folder{fd, 0}).first;
  }
  ++f->second.uses;
  g_noted.emplace(id, Noted{key, std::string(name)});
  return id;
}

void forget_temp_in_flight(std::uint64_t id) {
  if (id == 0) return;
  std::lock_guard l(g_m);
  auto it = g_noted.find(id);
  if (it == g_noted.end()) return;
  auto f = g_folders.find(it->second.folder);
  if (f != g_folders.end() && --f->second.uses == 0) {
    ::close(f->second.fd);
    g_folders.erase(f);
  }
  g_noted.erase(it);
}

void remove_temps_in_flight() {
  std::lock_guard l(g_m);
  g_closed = true;
  // A temporary already moved into place is no longer under its name: the unlink then finds nothing.
  for (const auto& [id, n] : g_noted)
    if (auto f = g_folders.find(n.folder); f != g_folders.end()) ::unlinkat(f->second.fd, n.name.c_str(), 0);
  for (const auto& [key, f] : g_folders) ::close(f.fd);
  g_noted.clear();
  g_folders.clear();
}

}  // namespace paravonix::core
