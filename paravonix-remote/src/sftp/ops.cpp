// The SFTP requests behind RemoteFs: listing, reading, writing, folders and deletion.
#include <cstring>
#include <deque>
#include <map>

#include "lib/walk_guard.hpp"
#include "paravonix/remote/remote_messages.hpp"
#include "paravonix/remote/remote_path.hpp"
#include "paravonix/remote/sftp.hpp"

namespace paravonix::remote {

namespace {

// Gives the tail shared by the failure texts: code 2 with message "No such file" becomes "(2): No
// such file".
std::string code_text(const SftpStatus& st) { return "(" + std::to_string(st.code) + "): " + st.message; }

std::string unexpected_read_reply(std::uint8_t type) {
  return msg::both("SFTP 读取意外响应类型 ", "SFTP read: unexpected reply type ", std::to_string(type));
}

// Puts a fresh request id in front of the fields the caller built, so callers pass only what
// follows the id. The id is returned because sftp_session_read_file matches replies by it. The
// other callers have one request in flight and ignore it.
RemoteResult<std::uint32_t> send_request(SftpSession& s, std::uint8_t type, std::string_view after_id) {
  std::uint32_t id = s.take_id();
  std::string payload;
  payload.reserve(after_id.size() + 4);
  put_sftp_u32(payload, id);
  payload.append(after_id);
  if (auto r = write_sftp_packet(s, type, payload); !r) return std::unexpected(r.error());
  return id;
}

// Sends one request and takes the very next packet as its answer, without comparing ids. No other
// request may be outstanding on the session when this is called.
RemoteResult<SftpStatus> status_request(SftpSession& s, std::uint8_t type, std::string_view path) {
  std::string body;
  put_sftp_string(body, path);
  // MKDIR carries an attribute block after the path. A zero flags word means that no attributes
  // follow, so the server picks the permissions. REMOVE and RMDIR take the path alone.
  if (type == SSH_FXP_MKDIR) put_sftp_u32(body, 0);
  if (auto r = send_request(s, type, body); !r) return std::unexpected(r.error());
  auto reply = read_sftp_packet(s);
  if (!reply) return std::unexpected(reply.error());
  return parse_sftp_status(reply->payload);
}

// The flags are the SFTP open bits. Like status_request, this expects an idle session, because the
// next packet is read as the reply to OPEN.
RemoteResult<std::string> open_handle(SftpSession& s, std::string_view path, std::uint32_t flags) {
  std::string body;
  put_sftp_string(body, path);
  put_sftp_u32(body, flags);
  // Empty attribute block: no size, owner or mode is requested for the file.
  put_sftp_u32(body, 0);
  if (auto r = send_request(s, SSH_FXP_OPEN, body); !r) return std::unexpected(r.error());
  auto reply = read_sftp_packet(s);
  if (!reply) return std::unexpected(reply.error());
  return sftp_expect_handle(*reply);
}

// Reads the id at the front of a reply payload. A payload shorter than four bytes gives 0 instead
// of an error.
std::uint32_t packet_id(const SftpPacket& p) {
  std::size_t pos = 0;
  auto id = read_sftp_u32(p.payload, pos);
  return id ? *id : 0;
}

}  // namespace

// Any non-zero status is an error, including the one a server sends when the folder already
// exists. Callers that only want the folder to be there must ignore that result, as
// sftp_session_write_file does.
RemoteResult<void> sftp_mkdir(SftpSession& s, std::string_view path) {
  auto st = status_request(s, SSH_FXP_MKDIR, path);
  if (!st) return std::unexpected(st.error());
  if (st->code != 0) return std::unexpected(msg::both("SFTP MKDIR 失败 ", "SFTP MKDIR failed ", code_text(*st)));
  return {};
}

// Shared by OPEN and OPENDIR. A STATUS in place of a handle is how the server refuses, so it is an
// error here whatever its code, and its text is passed on to the caller.
RemoteResult<std::string> sftp_expect_handle(const SftpPacket& reply) {
  if (reply.type == SSH_FXP_HANDLE) {
    // Bytes 0 to 3 hold the request id; the handle string starts right after them.
    std::size_t pos = 4;
    if (reply.payload.size() < 4) return std::unexpected(std::string("SFTP 响应截断 (u32) / SFTP reply cut short (u32)"));
    return read_sftp_string(reply.payload, pos);
  }
  if (reply.type == SSH_FXP_STATUS) {
    auto st = parse_sftp_status(reply.payload);
    if (!st) return std::unexpected(st.error());
    return std::unexpected(msg::both("SFTP 操作失败 ", "SFTP operation failed ", code_text(*st)));
  }
  return std::unexpected(msg::both("SFTP 期望 HANDLE，实际收到类型 ", "SFTP expected HANDLE, received type ", std::to_string(reply.type)));
}

// Best effort: the outcome of CLOSE is dropped. The reply must still be read, or the next request
// on this session would take it for its own answer.
void sftp_close_handle(SftpSession& s, std::string_view handle) {
  std::string body;
  put_sftp_string(body, handle);
  if (send_request(s, SSH_FXP_CLOSE, body)) (void)read_sftp_packet(s);
}

// Runs OPENDIR, then READDIR until the server reports the end, then CLOSE. Entries keep the
// server's order. A reply is appended whole, so the result can run past kRemoteListCap by the rest
// of the last batch, and stopping at the cap is not reported as an error.
RemoteResult<std::vector<RemoteEntry>> sftp_read_dir(SftpSession& s, std::string_view path) {
  std::string body;
  put_sftp_string(body, path);
  if (auto r = send_request(s, SSH_FXP_OPENDIR, body); !r) return std::unexpected(r.error());
  auto reply = read_sftp_packet(s);
  if (!reply) return std::unexpected(reply.error());
  auto handle = sftp_expect_handle(*reply);
  if (!handle) return std::unexpected(handle.error());
  // The same handle is sent in every round, so the body is built once; send_request adds a new id
  // each time.
  std::string hbody;
  put_sftp_string(hbody, *handle);
  std::vector<RemoteEntry> out;
  // A server that never says EOF, or sends empty NAME replies for ever, must not hold the walk: past the
  // listing cap nothing more is needed from this folder.
  for (std::size_t round = 0; out.size() <= kRemoteListCap && round <= kRemoteListCap; ++round) {
    if (auto r = send_request(s, SSH_FXP_READDIR, hbody); !r) return std::unexpected(r.error());
    auto p = read_sftp_packet(s);
    if (!p) return std::unexpected(p.error());
    if (p->type == SSH_FXP_NAME) {
      auto items = parse_sftp_name(p->payload);
      if (!items) return std::unexpected(items.error());
      for (auto& e : *items) out.push_back(std::move(e));
    } else if (p->type == SSH_FXP_STATUS) {
      auto st = parse_sftp_status(p->payload);
      if (!st) return std::unexpected(st.error());
      // Status 1 is end-of-file, the normal end of a listing. Every other code, 0 included, is an
      // error, since a successful READDIR answers with NAME.
      if (st->code == 1) break;
      return std::unexpected(msg::both("SFTP READDIR 错误 ", "SFTP READDIR error ", code_text(*st)));
    } else {
      return std::unexpected(msg::both("SFTP READDIR 意外响应类型 ", "SFTP READDIR: unexpected reply type ", std::to_string(p->type)));
    }
  }
  sftp_close_handle(s, *handle);
  return out;
}

// Lists the folder in full, so the test passes only if the path can be opened and read, not merely
// if the login worked. The count includes entries that parse_sftp_name turned into refused ones.
RemoteResult<RemoteTestResult> sftp_session_test(SftpSession& s, std::string_view path) {
  auto entries = sftp_read_dir(s, path);
  if (!entries) return std::unexpected(entries.error());
  RemoteTestResult r;
  r.ok = true;
  r.protocol = RemoteProtocol::sftp;
  r.sampleEntries = entries->size();
  r.summary = msg::connected_summary("SFTP", entries->size());
  return r;
}

// Keeps a window of READs in flight. Replies are matched by id; a short DATA has its remainder asked again;
// every outstanding request is answered before CLOSE so the handle is never closed under a pending read.
RemoteResult<std::string> sftp_session_read_file(SftpSession& s, std::string_view path, std::uint64_t cap) {
  auto handle = open_handle(s, path, 0x01);
  if (!handle) return std::unexpected(handle.error());
  struct Pending {
    std::uint64_t offset;
    std::uint32_t length;
  };
  // What was asked under each id. A DATA reply carries no offset, so this is the only record of
  // where its bytes belong.
  std::map<std::uint32_t, Pending> pending;
  std::deque<Pending> retry;
  std::string buffer;
  // First offset not yet requested. It moves on by whole chunks, however much the server really
  // returns.
  std::uint64_t next_offset = 0;
  // Lowest offset at which the server reported the end of the file; UINT64_MAX means no end has
  // been seen yet.
  std::uint64_t eof_at = UINT64_MAX;
  std::uint64_t received_end = 0;
  // Once set, no new request goes out, but the loop keeps reading until pending is empty. Only
  // then is the handle closed and this text returned.
  std::optional<std::string> failure;

  // A request enters pending only after it was sent, so pending.size() is the number of replies
  // still owed.
  auto issue = [&](Pending p) -> RemoteResult<void> {
    std::string body;
    put_sftp_string(body, *handle);
    put_sftp_u64(body, p.offset);
    put_sftp_u32(body, p.length);
    auto id = send_request(s, SSH_FXP_READ, body);
    if (!id) return std::unexpected(id.error());
    pending.emplace(*id, p);
    return {};
  };

  for (;;) {
    // Refill the window: remainders of short answers first, then fresh offsets up to one byte past the cap.
    while (!failure && pending.size() < kSftpReadWindow) {
      if (!retry.empty()) {
        Pending p = retry.front();
        retry.pop_front();
        // The end was found at or before this remainder while it waited, so asking for it would
        // only bring another end-of-file.
        if (p.offset >= eof_at) continue;
        if (auto r = issue(p); !r) return std::unexpected(r.error());
      } else if (next_offset < eof_at && next_offset <= cap) {
        if (auto r = issue({next_offset, kSftpChunk}); !r) return std::unexpected(r.error());
        // An offset equal to the cap is still requested, which tells a file of exactly cap bytes
        // from a longer one. With a cap of 96 and chunks of 32, reads go out at 0, 32, 64 and 96;
        // any byte coming back from the last one proves the file too large.
        next_offset += kSftpChunk;
      } else {
        break;
      }
    }
    // The refill above had its chance, so nothing pending means that nothing is left to ask, or
    // that a failure has finished draining.
    if (pending.empty()) break;
    auto p = read_sftp_packet(s);
    if (!p) return std::unexpected(p.error());
    auto it = pending.find(packet_id(*p));
    if (it == pending.end()) {
      if (!failure) failure = unexpected_read_reply(p->type);
      // An answer to nothing we asked: the stream can no longer be trusted to line up.
      sftp_close_handle(s, *handle);
      return std::unexpected(*failure);
    }
    // Copied before the erase, which destroys the map node that it points into.
    Pending req = it->second;
    pending.erase(it);
    // The reply is counted off, but its content no longer matters.
    if (failure) continue;
    if (p->type == SSH_FXP_DATA) {
      std::size_t pos = 4;
      auto dlen = read_sftp_u32(p->payload, pos);
      if (!dlen) return std::unexpected(dlen.error());
      // read_sftp_u32 leaves pos within the payload, so the subtraction cannot wrap.
      if (p->payload.size() - pos < *dlen) return std::unexpected(std::string("SFTP 响应截断 (bytes) / SFTP reply cut short (bytes)"));
      // An empty DATA is treated as the end of the file. Handled as a short answer, it would queue
      // the same request again without end.
      if (*dlen == 0) {
        eof_at = std::min(eof_at, req.offset);
        continue;
      }
      // Bytes beyond what was asked are ignored, so one reply cannot overwrite the range of
      // another request.
      std::uint64_t n = std::min<std::uint64_t>(*dlen, req.length);
      std::uint64_t end = req.offset + n;
      // Replies may arrive out of order, so the buffer grows to the furthest end seen and any gap
      // stays zero-filled until its own reply comes. Doubling the capacity keeps the number of
      // reallocations low.
      if (end > buffer.size()) {
        if (end > buffer.capacity()) buffer.reserve(std::max<std::uint64_t>(end, buffer.capacity() * 2));
        buffer.resize(end);
      }
      std::memcpy(buffer.data() + req.offset, p->payload.data() + pos, n);
      received_end = std::max(received_end, end);
      // Too much data is an error, never a silently shortened result.
      if (received_end > cap) {
        failure = "SFTP 文件体积超过 64 MB 限制 / SFTP file exceeds 64 MB limit";
        continue;
      }
      // For example, 60 bytes received for a request of 100 at offset 0 queue {60, 40}. The refill
      // loop sends this before any fresh offset.
      if (n < req.length) retry.push_back({end, std::uint32_t(req.length - n)});
    } else if (p->type == SSH_FXP_STATUS) {
      auto st = parse_sftp_status(p->payload);
      if (!st) return std::unexpected(st.error());
      // Several reads may run past the end and report it in any order; the lowest offset is the
      // real end.
      if (st->code == 1) eof_at = std::min(eof_at, req.offset);
      else failure = msg::both("SFTP 读取失败 ", "SFTP read failed ", code_text(*st));
    } else {
      failure = unexpected_read_reply(p->type);
    }
  }
  sftp_close_handle(s, *handle);
  if (failure) return std::unexpected(*failure);
  // Drops bytes that lie past the reported end, which can happen if the file changes during the
  // read: with 96 bytes held and an end at 64, 64 are returned. Below the end there are no gaps,
  // because short answers were asked again until filled.
  if (eof_at != UINT64_MAX && buffer.size() > eof_at) buffer.resize(eof_at);
  return buffer;
}

// Creates the parent folders below base, opens the file with truncation, then sends one chunk at a
// time and waits for each status. The old content is gone once OPEN succeeds, before the first
// chunk is written.
RemoteResult<void> sftp_session_write_file(SftpSession& s, std::string_view base, std::string_view rel,
                                           std::string_view content) {
  std::string path = normalize_remote_path(rel);
  if (auto split = split_path_at_last_slash(path)) {
    std::string prefix;
    std::size_t i = 0;
    const std::string& parent = split->first;
    while (i <= parent.size()) {
      std::size_t j = parent.find('/', i);
      if (j == std::string::npos) j = parent.size();
      // Builds each ancestor in turn, since MKDIR makes one level only: the parent "a/b" gives
      // "a", then "a/b". Failures are ignored because existing folders fail too; a folder that is
      // really missing shows up when the file is opened.
      prefix = prefix.empty() ? parent.substr(i, j - i) : prefix + "/" + parent.substr(i, j - i);
      (void)sftp_mkdir(s, resolve_sftp_path(base, prefix));
      i = j + 1;
    }
  }
  // 0x1A is write (0x02), create (0x08) and truncate (0x10) together.
  auto handle = open_handle(s, resolve_sftp_path(base, rel), 0x1A);
  if (!handle) return std::unexpected(handle.error());
  std::uint64_t offset = 0;
  // Empty content skips the loop, yet the OPEN above has already left an empty file, which is the
  // wanted result.
  while (offset < content.size()) {
    std::size_t n = std::min<std::size_t>(content.size() - offset, kSftpChunk);
    std::string body;
    put_sftp_string(body, *handle);
    put_sftp_u64(body, offset);
    put_sftp_string(body, content.substr(offset, n));
    if (auto r = send_request(s, SSH_FXP_WRITE, body); !r) return std::unexpected(r.error());
    // Only one WRITE is in flight, so the next packet is its answer and no id needs matching.
    auto p = read_sftp_packet(s);
    if (!p) return std::unexpected(p.error());
    if (p->type != SSH_FXP_STATUS) {
      sftp_close_handle(s, *handle);
      return std::unexpected(msg::both("SFTP 写入意外响应类型 ", "SFTP write: unexpected reply type ", std::to_string(p->type)));
    }
    auto st = parse_sftp_status(p->payload);
    if (!st) return std::unexpected(st.error());
    if (st->code != 0) {
      sftp_close_handle(s, *handle);
      return std::unexpected(msg::both("SFTP 写入失败 ", "SFTP write failed ", code_text(*st)));
    }
    // Advances only after the server accepted the chunk, so offset is always the number of bytes
    // confirmed so far.
    offset += n;
  }
  // The server may report a failed flush only when the file is closed.
  std::string body;
  // CLOSE is sent by hand here because sftp_close_handle throws its status away.
  put_sftp_string(body, *handle);
  if (auto r = send_request(s, SSH_FXP_CLOSE, body); !r) return std::unexpected(r.error());
  auto p = read_sftp_packet(s);
  if (!p) return std::unexpected(p.error());
  if (p->type == SSH_FXP_STATUS) {
    auto st = parse_sftp_status(p->payload);
    if (!st) return std::unexpected(st.error());
    if (st->code != 0) return std::unexpected(msg::both("SFTP 写入失败 ", "SFTP write failed ", code_text(*st)));
  }
  return {};
}

// The walk works with folder names relative to base; they are resolved against it only when a
// request needs the server path. The session's own limits are handed to the walk.
RemoteResult<std::vector<RemoteEntry>> sftp_session_list_tree(SftpSession& s, std::string_view base,
                                                             std::string_view folder,
                                                             std::optional<std::uint32_t> max_depth) {
  return detail::walk_folders(
      detail::for_operation(s.limits), normalize_remote_path(folder), max_depth,
      [&](const std::string& f) { return sftp_read_dir(s, resolve_sftp_path(base, f)); },
      [&](const std::string& f) { return resolve_sftp_path(base, f); });
}

// Sends a single request and does not descend. Servers refuse RMDIR on a folder that still has
// content, so the caller must empty it first.
RemoteResult<void> sftp_session_delete(SftpSession& s, std::string_view path, bool is_dir) {
  auto st = status_request(s, is_dir ? SSH_FXP_RMDIR : SSH_FXP_REMOVE, path);
  if (!st) return std::unexpected(st.error());
  if (st->code != 0) return std::unexpected(msg::both("SFTP 删除失败 ", "SFTP delete failed ", code_text(*st)));
  return {};
}

// ---- one session per operation

RemoteResult<RemoteTestResult> sftp_test_connection(const SftpClient& c, std::string_view folder) {
  auto s = sftp_connect(c);
  if (!s) return std::unexpected(s.error());
  return sftp_session_test(*s, resolve_sftp_path(c.base_path, folder));
}

RemoteResult<std::vector<RemoteEntry>> sftp_list_dir(const SftpClient& c, std::string_view folder,
                                                     std::optional<std::uint32_t> max_depth) {
  auto s = sftp_connect(c);
  if (!s) return std::unexpected(s.error());
  // Base and folder go down separately, so that the walk can keep its paths relative to base.
  return sftp_session_list_tree(*s, c.base_path, folder, max_depth);
}

RemoteResult<std::string> sftp_read_file(const SftpClient& c, std::string_view path, std::uint64_t cap) {
  auto s = sftp_connect(c);
  if (!s) return std::unexpected(s.error());
  return sftp_session_read_file(*s, resolve_sftp_path(c.base_path, path), cap);
}

RemoteResult<void> sftp_write_file(const SftpClient& c, std::string_view path, std::string_view content) {
  auto s = sftp_connect(c);
  if (!s) return std::unexpected(s.error());
  // The path is not resolved here, unlike for reading: the parent folders have to be created one
  // by one below base.
  return sftp_session_write_file(*s, c.base_path, path, content);
}

RemoteResult<void> sftp_create_dir(const SftpClient& c, std::string_view path) {
  auto s = sftp_connect(c);
  if (!s) return std::unexpected(s.error());
  return sftp_mkdir(*s, resolve_sftp_path(c.base_path, path));
}

RemoteResult<void> sftp_delete(const SftpClient& c, std::string_view path, bool is_dir) {
  auto s = sftp_connect(c);
  if (!s) return std::unexpected(s.error());
  return sftp_session_delete(*s, resolve_sftp_path(c.base_path, path), is_dir);
}

namespace {
// Holds only the connection settings. Each call connects afresh and drops the session on return,
// so no handle, id or error carries over from one operation to the next.
class SftpFs final : public RemoteFs {
 public:
  explicit SftpFs(SftpClient c) : c_(std::move(c)) {}
  RemoteResult<RemoteTestResult> test_connection(std::string_view folder) const override {
    return sftp_test_connection(c_, folder);
  }
  RemoteResult<std::vector<RemoteEntry>> list_dir(std::string_view folder,
                                                  std::optional<std::uint32_t> max_depth) const override {
    return sftp_list_dir(c_, folder, max_depth);
  }
  // Passes no cap, so the default argument in the declaration of sftp_read_file applies.
  RemoteResult<std::string> read_file(std::string_view path) const override { return sftp_read_file(c_, path); }
  RemoteResult<void> write_file(std::string_view path, std::string_view content) const override {
    return sftp_write_file(c_, path, content);
  }
  RemoteResult<void> create_dir(std::string_view path) const override { return sftp_create_dir(c_, path); }
  RemoteResult<void> delete_path(std::string_view path, bool is_dir) const override {
    return sftp_delete(c_, path, is_dir);
  }

 private:
  SftpClient c_;
};
}  // namespace

std::unique_ptr<RemoteFs> make_sftp_fs(SftpClient client) { return std::make_unique<SftpFs>(std::move(client)); }

}  // namespace paravonix::remote
