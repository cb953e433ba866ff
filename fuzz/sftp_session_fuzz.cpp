// A whole SFTP session against a server whose answers come from the input: the version exchange, a folder tree
// walk, a connection test, a file read with its window of requests, a write with its parent folders, a delete. The
// stream answers each request in turn with the next canned answer, under the id of the oldest request still open
// (or a wrong one, when the answer asks), so the answers reach the replies' logic rather than the id check.
// Input: the operation byte, then answers: a header byte (type in bits 0-2, wrong id in bit 7) and the payload after
// the id as a length-prefixed part. The session ends when the answers run out, as a closed connection would.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "fuzz_input.hpp"
#include "paravonix/remote/sftp.hpp"

namespace pr = paravonix::remote;

namespace {

void be32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(char(v >> s));
}

class CannedServer final : public pr::SftpStream {
 public:
  explicit CannedServer(paravonix::fuzz::Input answers) : in_(answers) {}

  pr::RemoteResult<void> write_all(std::string_view bytes) override {
    sent_.append(bytes);
    // Whole packets: length, type, then the id of every request but INIT.
    while (sent_.size() >= 9) {
      auto u32 = [&](std::size_t at) {
        return std::uint32_t(std::uint8_t(sent_[at])) << 24 | std::uint32_t(std::uint8_t(sent_[at + 1])) << 16 |
               std::uint32_t(std::uint8_t(sent_[at + 2])) << 8 | std::uint8_t(sent_[at + 3]);
      };
      const std::uint32_t len = u32(0);
      if (sent_.size() < 4 + std::size_t(len)) break;
      if (std::uint8_t(sent_[4]) != pr::SSH_FXP_INIT) open_.push_back(u32(5));
      sent_.erase(0, 4 + std::size_t(len));
    }
    return {};
  }

  pr::RemoteResult<void> read_exact(char* out, std::size_t n) override {
    while (buffer_.size() < n) {
      if (in_.size == 0) return std::unexpected(std::string("connection closed"));
      next_answer();
    }
    std::memcpy(out, buffer_.data(), n);
    buffer_.erase(0, n);
    return {};
  }

 private:
  void next_answer() {
    static const std::uint8_t types[] = {pr::SSH_FXP_STATUS, pr::SSH_FXP_HANDLE, pr::SSH_FXP_DATA, pr::SSH_FXP_NAME,
                                         pr::SSH_FXP_STATUS, pr::SSH_FXP_NAME,   pr::SSH_FXP_VERSION, 0};
    const std::uint8_t head = in_.take_byte();
    const std::string_view body = in_.take_part();
    const std::uint8_t type = types[head & 7];
    if (type == 0) {  // bytes as they come, framing included
      buffer_.append(body);
      return;
    }
    std::string packet;
    if (type == pr::SSH_FXP_VERSION) {
      be32(packet, std::uint32_t(1 + body.size()));
      packet.push_back(char(type));
    } else {
      std::uint32_t id = 0;
      if (!open_.empty()) {
        id = open_.front();
        open_.pop_front();
      }
      if (head & 0x80) id += 1 + (head >> 3 & 15);
      be32(packet, std::uint32_t(5 + body.size()));
      packet.push_back(char(type));
      be32(packet, id);
    }
    packet.append(body);
    buffer_ += packet;
  }

  paravonix::fuzz::Input in_;
  std::string sent_, buffer_;
  std::deque<std::uint32_t> open_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  paravonix::fuzz::Input in{data, size};
  const std::uint8_t op = in.take_byte();
  pr::SftpSession s;
  s.stream = std::make_unique<CannedServer>(in);
  if (op & 0x80) {
    if (!pr::sftp_init_session(s)) return 0;
  }
  switch (op & 7) {
    case 0:
    case 1: {
      const std::optional<std::uint32_t> depth = op & 8 ? std::optional<std::uint32_t>((op >> 4) & 3) : std::nullopt;
      if (auto tree = pr::sftp_session_list_tree(s, "/srv", op & 1 ? "sub/../x" : "", depth)) {
        if (tree->size() > pr::kRemoteListCap) paravonix::fuzz::fail("a tree walk passed the listing cap");
        for (const auto& e : *tree)
          if (e.relPath.empty() || e.relPath.front() == '/') paravonix::fuzz::fail("a listed path is not relative");
      }
      break;
    }
    case 2:
      (void)pr::sftp_session_test(s, "/srv");
      break;
    case 3: {
      const std::uint64_t cap = op & 8 ? 100 : 1 << 20;
      if (auto got = pr::sftp_session_read_file(s, "/srv/f", cap); got && got->size() > cap)
        paravonix::fuzz::fail("a read passed its cap");
      break;
    }
    case 4:
      (void)pr::sftp_session_write_file(s, "/srv", op & 8 ? "a/b/c.txt" : "c.txt",
                                        std::string(std::size_t(op >> 4) * 9000, 'x'));
      break;
    case 5:
      (void)pr::sftp_session_delete(s, "/srv/d", op & 8);
      break;
    case 6:
      (void)pr::sftp_mkdir(s, "/srv/new");
      break;
    default:
      for (int i = 0; i < 16; ++i)
        if (!pr::sftp_read_dir(s, "/srv")) break;
      break;
  }
  return 0;
}
