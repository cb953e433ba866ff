// The packet layer and the SFTP operations against a real sftp-server over pipes, and against a scripted
// peer for the malformed answers a real server never sends.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <fstream>
#include <thread>

#include "entry_tags.hpp"
#include "paravonix/remote/sftp.hpp"
#include "sftp_server_pipe.hpp"
#include "temp_dir.hpp"

using namespace paravonix::remote;

namespace {

std::string u32(std::uint32_t v) {
  std::string s;
  put_sftp_u32(s, v);
  return s;
}

// A session whose peer writes `script` and then closes.
struct Scripted {
  SftpSession session;
  std::thread peer;
  // The whole script is sent without waiting for requests, so its reply ids must match the order
  // in which the session hands out ids, starting at 1.
  Scripted(std::string script) {
    int sv[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, sv);
    session.stream = make_fd_stream(sv[0], sv[0]);
    // A thread is needed because a script can be larger than the socket buffer and would block the
    // test. After the script, only the write side is shut, so the session sees end of input while
    // its own requests are still read and thrown away.
    peer = std::thread([fd = sv[1], script] {
      std::size_t off = 0;
      while (off < script.size()) {
        ssize_t n = ::write(fd, script.data() + off, script.size() - off);
        if (n <= 0) break;
        off += std::size_t(n);
      }
      ::shutdown(fd, SHUT_WR);
      char buf[4096];
      while (::read(fd, buf, sizeof buf) > 0) {
      }
      ::close(fd);
    });
  }
  ~Scripted() {
    // The stream goes first: the peer reads until this end is closed, so joining before that would
    // wait forever.
    session.stream.reset();
    peer.join();
  }
};

// The length field counts the type byte as well as the payload, hence the + 1: a payload of 4
// bytes is announced as 5.
std::string packet(std::uint8_t type, const std::string& payload) { return u32(std::uint32_t(payload.size() + 1)) + char(type) + payload; }

}  // namespace

TEST(SftpPacket, RequestIdsWrapPastZero) {
  SftpSession s;
  EXPECT_EQ(s.take_id(), 1u);
  EXPECT_EQ(s.take_id(), 2u);
  // After 0xFFFFFFFF the counter goes on at 1, so 0 is never used as a request id.
  s.next_id = 0xFFFFFFFFu;
  EXPECT_EQ(s.take_id(), 0xFFFFFFFFu);
  EXPECT_EQ(s.take_id(), 1u);
}

TEST(SftpPacket, LengthLimits) {
  {
    Scripted sc(u32(0));
    EXPECT_EQ(read_sftp_packet(sc.session).error(), "SFTP 数据包长度异常: 0 / SFTP packet length out of range: 0");
  }
  {
    Scripted sc(u32(16777217));
    EXPECT_EQ(read_sftp_packet(sc.session).error(), "SFTP 数据包长度异常: 16777217 / SFTP packet length out of range: 16777217");
  }
  {
    // The largest accepted length is 16777216, one less than the refused case above. The type byte
    // is part of it, so 16777215 bytes of payload remain.
    std::string body(16777216, 'x');
    body[0] = char(SSH_FXP_DATA);
    Scripted sc(u32(16777216) + body);
    auto p = read_sftp_packet(sc.session);
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->payload.size(), 16777215u);
  }
  {
    Scripted sc("\x00\x00");
    EXPECT_TRUE(read_sftp_packet(sc.session).error().starts_with("SFTP 读取包头失败: "));
  }
  {
    Scripted sc(u32(10) + "abc");
    EXPECT_TRUE(read_sftp_packet(sc.session).error().starts_with("SFTP 读取包体失败: "));
  }
}

TEST(SftpPacket, StatusAndNameParsing) {
  // A status that ends after its code is accepted and has an empty message.
  EXPECT_EQ(parse_sftp_status(u32(7) + u32(4))->message, "");
  EXPECT_EQ(parse_sftp_status(u32(7) + "\x00\x00").error(), "SFTP 响应截断 (u32) / SFTP reply cut short (u32)");
  EXPECT_EQ(parse_sftp_status(u32(7) + u32(4) + u32(50) + "short").error(), "SFTP 响应截断 (bytes) / SFTP reply cut short (bytes)");
  // A message is text for display, so a byte that is not UTF-8 becomes U+FFFD; file names keep
  // their bytes instead.
  auto bad = parse_sftp_status(u32(7) + u32(4) + u32(4) + "ok\xFF!");
  EXPECT_EQ(bad->message, "ok\xEF\xBF\xBD!");

  auto item = [](std::string name, std::string longname, std::string attrs) {
    std::string s;
    put_sftp_string(s, name);
    put_sftp_string(s, longname);
    return s + attrs;
  };
  std::string payload = u32(1) + u32(6);
  payload += item(".", "drwx", u32(0));
  // With no attributes at all, the leading "d" of the long name decides that this is a folder.
  payload += item("dirlong", "drwxr-xr-x", u32(0));
  // Permission bits win over the long name: 0100644 is a regular file although the text starts
  // with "d".
  payload += item("fileperm", "drwx", u32(0x4) + u32(0100644));
  // The flags announce size, owner ids, times and extended pairs, and the fields must follow in
  // that order. The second time, 1700000000 seconds, is the modification time and comes out in
  // milliseconds.
  std::string attrs = u32(0x1 | 0x2 | 0x8 | 0x80000000u);
  put_sftp_u64(attrs, 1234);
  attrs += u32(1) + u32(2) + u32(100) + u32(1700000000) + u32(1);
  std::string ext;
  put_sftp_string(ext, "k");
  put_sftp_string(ext, "v");
  payload += item("sized", "-rw", attrs + ext);
  // This entry and the next are read correctly only if the extended pair before them was skipped
  // to its exact end.
  payload += item("a/b", "-rw", u32(0));
  payload += item("plain", "-rw", u32(0));
  auto entries = parse_sftp_name(payload);
  ASSERT_TRUE(entries) << entries.error();
  ASSERT_EQ(entries->size(), 5u);
  EXPECT_EQ((*entries)[0], (RemoteEntry{"dirlong", 0, 0, true}));
  EXPECT_EQ((*entries)[1], (RemoteEntry{"fileperm", 0, 0, false}));
  EXPECT_EQ((*entries)[2], (RemoteEntry{"sized", 1234, 1700000000000LL, false}));
  EXPECT_EQ((*entries)[3].error, "名称被拒绝 (含 /): a\u2215b / Name refused (contains /): a\u2215b");
  EXPECT_EQ((*entries)[4], (RemoteEntry{"plain", 0, 0, false}));
  std::string cut = u32(1) + u32(1) + item("x", "-", u32(1) + "\x00\x00");
  EXPECT_EQ(parse_sftp_name(cut).error(), "SFTP 响应截断 (u64) / SFTP reply cut short (u64)");
}

TEST(SftpPacket, HandshakeAnswers) {
  {
    Scripted sc(packet(SSH_FXP_VERSION, u32(6)));
    EXPECT_TRUE(sftp_init_session(sc.session));
  }
  {
    // Type 101 is a STATUS packet: even with code 0 it does not replace the VERSION answer.
    Scripted sc(packet(SSH_FXP_STATUS, u32(0) + u32(8)));
    EXPECT_EQ(sftp_init_session(sc.session).error(), "SFTP 握手失败，意外响应类型 101 / SFTP handshake failed: unexpected reply type 101");
  }
}

// A folder whose listing holds names no path can address, and one name twice: each is one error entry in the
// walk, never a path; "." and ".." are the folder and its parent. A line break is a name an SFTP path can carry.
TEST(SftpPacket, WalkListsRefusedAndDoubledNamesAsErrorEntries) {
  std::string handle;
  put_sftp_string(handle, "h");
  std::string names;
  const std::vector<std::string> listed = {".", "..", "../../up.txt", std::string("x\0y.txt", 7), "dup.txt", "ok.txt",
                                           "dup.txt", std::string(5'000'000, 'n'), "a\\b", "line\nbreak"};
  for (const auto& n : listed) {
    put_sftp_string(names, n);
    put_sftp_string(names, "-rw-r--r--");
    names += u32(0x1);
    put_sftp_u64(names, 3);
  }
  // The replies follow the walk's requests: 1 opens the folder, 2 reads the names, 3 gets status
  // 1, the end of the listing, and 4 closes the handle.
  std::string script = packet(SSH_FXP_HANDLE, u32(1) + handle);
  script += packet(SSH_FXP_NAME, u32(2) + u32(std::uint32_t(listed.size())) + names);
  script += packet(SSH_FXP_STATUS, u32(3) + u32(1));
  script += packet(SSH_FXP_STATUS, u32(4) + u32(0));
  Scripted sc(script);
  auto r = sftp_session_list_tree(sc.session, "", "", 0);
  ASSERT_TRUE(r) << r.error();
  // Usable names come first in listing order, then the refused ones. The doubled name keeps its
  // first position but appears once, as an error. The name of five million bytes is cut to 200
  // plus an ellipsis, so an error text stays short.
  EXPECT_EQ(entry_tags(*r), (std::vector<std::string>{"! dup.txt (listed more than once)", "ok.txt", "line\nbreak",
                                                      "! ..\u2215..\u2215up.txt (contains /)",
                                                      "! x\u2400y.txt (contains a NUL byte)",
                                                      "! " + std::string(200, 'n') + "\u2026 (longer than 255 bytes)",
                                                      "! a\u29f5b (contains \\)"}));
  for (const auto& e : *r)
    if (e.error) {
      // The server gave a size of 3 for every name; an error entry must not carry it.
      EXPECT_EQ(e.size, 0u) << e.relPath;
    }
}

TEST(SftpPacket, ReadStopsAtEmptyDataAndReportsStatusZero) {
  // OPEN -> HANDLE; the first READ answered with DATA of no bytes ends the read.
  std::string handle;
  put_sftp_string(handle, "h");
  {
    std::string empty;
    put_sftp_string(empty, "");
    std::string script = packet(SSH_FXP_HANDLE, u32(1) + handle);
    // The reader sends a window of READs before it looks at the answers, so each of ids 2 to
    // kSftpReadWindow + 1 needs a reply. The CLOSE takes the id after them.
    for (std::uint32_t id = 2; id < 2 + kSftpReadWindow; ++id) script += packet(SSH_FXP_DATA, u32(id) + empty);
    script += packet(SSH_FXP_STATUS, u32(2 + kSftpReadWindow) + u32(0));
    Scripted sc(script);
    auto r = sftp_session_read_file(sc.session, "/x");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "");
  }
  {
    std::string script = packet(SSH_FXP_HANDLE, u32(1) + handle);
    for (std::uint32_t id = 2; id < 2 + kSftpReadWindow; ++id) {
      std::string msg;
      put_sftp_string(msg, "odd");
      script += packet(SSH_FXP_STATUS, u32(id) + u32(0) + msg);
    }
    script += packet(SSH_FXP_STATUS, u32(2 + kSftpReadWindow) + u32(0));
    Scripted sc(script);
    // Status 0 means success, but a READ must be answered with data or an end-of-file status, so
    // it is reported as a failure with its code and message.
    EXPECT_EQ(sftp_session_read_file(sc.session, "/x").error(), "SFTP 读取失败 (0): odd / SFTP read failed (0): odd");
  }
}

class SftpServer : public ::testing::Test {
 protected:
  // As a fixture member the folder is new for each test and outlives the server pipe created in
  // the test body.
  TempDir tmp;
};

TEST_F(SftpServer, FolderWriteReadListDelete) {
  SftpServerPipe srv(tmp.dir);
  auto& s = srv.session;
  ASSERT_TRUE(sftp_init_session(s));
  std::string base = tmp.dir.string();
  ASSERT_TRUE(sftp_mkdir(s, resolve_sftp_path(base, "made")));
  // Making a folder that exists is an error here; only the write below tolerates existing parents.
  auto again = sftp_mkdir(s, resolve_sftp_path(base, "made"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().starts_with("SFTP MKDIR 失败 (4): ")) << again.error();

  // Parents are made as needed; existing ones are fine.
  ASSERT_TRUE(sftp_session_write_file(s, base, "made/deep/er/f.txt", "hello"));
  ASSERT_TRUE(sftp_session_write_file(s, base, "made/empty.txt", ""));
  EXPECT_EQ(std::filesystem::file_size(tmp.dir / "made/empty.txt"), 0u);
  EXPECT_EQ(*sftp_session_read_file(s, resolve_sftp_path(base, "made/deep/er/f.txt")), "hello");

  // No depth limit walks everything below "made"; 0 lists just its direct entries, "deep" and
  // "empty.txt". Paths are relative to the listed folder, not to the base.
  auto tree = sftp_session_list_tree(s, base, "made", std::nullopt);
  ASSERT_TRUE(tree) << tree.error();
  std::vector<std::string> names;
  for (const auto& e : *tree) names.push_back(e.relPath + (e.isDir ? "/" : ""));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"deep/", "deep/er/", "deep/er/f.txt", "empty.txt"}));
  auto top = sftp_session_list_tree(s, base, "made", 0);
  EXPECT_EQ(top->size(), 2u);
  auto test = sftp_session_test(s, resolve_sftp_path(base, "made"));
  EXPECT_EQ(test->summary, "SFTP 连接成功（当前目录 2 项） / SFTP connected (2 entries in the current folder)");

  // Deleting a folder is not recursive: "deep" still holds "er", so the server refuses.
  auto rm = sftp_session_delete(s, resolve_sftp_path(base, "made/deep"), true);
  ASSERT_FALSE(rm);
  EXPECT_TRUE(rm.error().starts_with("SFTP 删除失败 (")) << rm.error();
  EXPECT_TRUE(sftp_session_delete(s, resolve_sftp_path(base, "made/empty.txt"), false));
  EXPECT_FALSE(std::filesystem::exists(tmp.dir / "made/empty.txt"));
  auto missing = sftp_session_read_file(s, resolve_sftp_path(base, "nope"));
  EXPECT_TRUE(missing.error().starts_with("SFTP 操作失败 (2): ")) << missing.error();
}

TEST_F(SftpServer, ReadCapIsExact) {
  std::string big(kRemoteReadCap, '\0');
  // Marks 4093 bytes apart do not line up with power-of-two blocks, so data put back in the wrong
  // order would not compare equal.
  for (std::size_t i = 0; i < big.size(); i += 4093) big[i] = char(i * 31);
  tmp.write("cap.bin", big);
  tmp.write("over.bin", big + "!");
  SftpServerPipe srv(tmp.dir);
  ASSERT_TRUE(sftp_init_session(srv.session));
  auto r = sftp_session_read_file(srv.session, "cap.bin");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r == big);
  // One byte above the cap must fail, while a file of exactly the cap, read just before, succeeds.
  EXPECT_EQ(sftp_session_read_file(srv.session, "over.bin").error(),
            "SFTP 文件体积超过 64 MB 限制 / SFTP file exceeds 64 MB limit");
  // The session stays in step after a refused read.
  EXPECT_EQ(sftp_session_read_file(srv.session, "cap.bin", 10).error(),
            "SFTP 文件体积超过 64 MB 限制 / SFTP file exceeds 64 MB limit");
  // 100000 is 32 times 3125, so any larger power-of-two block size ends in a short block, which
  // must not be lost or padded.
  tmp.write("odd.bin", std::string(100000, 'q'));
  EXPECT_EQ(sftp_session_read_file(srv.session, "odd.bin")->size(), 100000u);
}

TEST_F(SftpServer, FailedCloseAfterWriteIsAFailure) {
  // /dev/full accepts the open and each write is buffered... sftp-server writes directly, so the WRITE fails.
  SftpServerPipe srv(tmp.dir);
  ASSERT_TRUE(sftp_init_session(srv.session));
  // The absolute path with an empty base reaches the device itself, where every write fails for
  // lack of space; the failure must reach the caller.
  auto r = sftp_session_write_file(srv.session, "", "/dev/full", "data");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("SFTP 写入失败 (")) << r.error();
}
