// The write-target judge on what it reads from outside: a file's first bytes and ZIP directory (the document
// signature).
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "fuzz_input.hpp"
#include "paravonix/core/file_io.hpp"
#include "paravonix/core/write_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  paravonix::fuzz::Input in{data, size};
  // The first byte once chose a second target (temporary names) and is still taken, so the seeds keep their form.
  (void)in.take_byte();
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
