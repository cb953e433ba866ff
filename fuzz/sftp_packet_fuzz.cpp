// SFTP replies come from the server: frame any bytes as packets and run the listing, reading and status
// parsers over them. The first byte picks the path: plain packets, a folder listing, or a file read.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "paravonix/remote/sftp.hpp"

namespace {
class MemoryStream final : public paravonix::remote::SftpStream {
 public:
  explicit MemoryStream(std::string_view in) : in_(in) {}
  paravonix::remote::RemoteResult<void> write_all(std::string_view) override { return {}; }
  paravonix::remote::RemoteResult<void> read_exact(char* out, std::size_t n) override {
    if (in_.size() < n) return std::unexpected(std::string("end of input"));
    std::memcpy(out, in_.data(), n);
    in_.remove_prefix(n);
    return {};
  }

 private:
  std::string_view in_;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace paravonix::remote;
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  SftpSession s;
  s.stream = std::make_unique<MemoryStream>(in);
  switch (data[0] % 3) {
    case 0:
      for (int i = 0; i < 64; ++i) {
        auto p = read_sftp_packet(s);
        if (!p) break;
        (void)parse_sftp_status(p->payload);
        (void)parse_sftp_name(p->payload);
        (void)sftp_expect_handle(*p);
      }
      break;
    case 1:
      (void)sftp_read_dir(s, "/x");
      break;
    default:
      (void)sftp_session_read_file(s, "/x", 1 << 20);
      break;
  }
  return 0;
}
