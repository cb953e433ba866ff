// Key files are chosen by the user and may hold anything: scan the armour, then decode what the scan
// accepted (the legacy PEM decryption included, with a fixed passphrase).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "paravonix/remote/key_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace paravonix::remote;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto a = scan_key_armour(text);
  // PBES2 files carry their own iteration counts; the fuzzer leaves that cost to the loader.
  if (a && a->format != KeyFormat::pkcs8Encrypted) (void)prepare_private_key(text, std::string("fuzz"));
  return 0;
}
