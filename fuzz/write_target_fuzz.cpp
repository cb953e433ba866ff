// The write-target judge on what it reads from outside: a file's first bytes and ZIP directory (the document
// signature), and the names in a folder (the program's own temporary names).
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "fuzz_input.hpp"
#include "paravonix/core/file_io.hpp"
#include "paravonix/core/write_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  paravonix::fuzz::Input in{data, size};
  if (in.take_byte() & 1) {
    const std::string name(in.text());
    const auto pid = paravonix::core::own_temp_name_pid(name);
    if (pid && (*pid < 0 || !name.ends_with(".tmp"))) paravonix::fuzz::fail("own temporary name of a wrong form");
    if (pid && !(name.starts_with(".paravonix-tmp-") || name.starts_with(".paravonix-copy-")))
      paravonix::fuzz::fail("own temporary name without the prefix");
    return 0;
  }
  // An anonymous in-memory file: the judge reads through a descriptor, the disk is never touched.
  const int fd = ::memfd_create("target", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (paravonix::core::write_all(fd, in.text())) {
    const auto kind = paravonix::core::document_signature_of(fd);
    if ((kind == "docx" || kind == "pptx" || kind == "odt" || kind == "odp") && !in.text().starts_with("PK"))
      paravonix::fuzz::fail("a package kind for bytes that are no ZIP");
  }
  ::close(fd);
  return 0;
}
