/*
 * Computes a file's size, CRC-32 and SHA-256 in a single pass, reading it chunk by chunk so that
 * memory use does not grow with the file.
 */
#include "paravonix/fs/checksums.hpp"

#include <openssl/evp.h>
#include <zlib.h>

#include <memory>

#include "compare/file_read.hpp"
#include "paravonix/fs/folder_compare.hpp"

namespace paravonix::fs {

core::CoreResult<FileChecksumDto> compute_file_checksums(const std::filesystem::path& path) {
  auto fd = detail::open_regular(path);
  if (!fd) return std::unexpected(fd.error());
  std::unique_ptr<char[]> buf(new char[COMPARE_CHUNK_BYTES]);
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  uLong crc = crc32_z(0, nullptr, 0);
  // Counted from the bytes read, so it matches what was hashed even if the file changes size
  // meanwhile.
  std::uint64_t size = 0;
  for (;;) {
    auto n = detail::fill(fd->get(), buf.get(), COMPARE_CHUNK_BYTES);
    if (!n) return std::unexpected(n.error());
    // A fill of zero bytes ends the loop; an empty file thus gets size 0 and the checksums of
    // empty input.
    if (*n == 0) break;
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(buf.get()), *n);
    EVP_DigestUpdate(ctx.get(), buf.get(), *n);
    size += *n;
  }
  Sha256Digest d{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), d.data(), &len);
  return FileChecksumDto{size, detail::hex_upper32(static_cast<std::uint32_t>(crc)), hex_lower(d)};
}

}  // namespace paravonix::fs
