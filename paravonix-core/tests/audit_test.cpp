/*
 * Exercises the hash-chained audit log from the outside: entries are appended to a JSON-lines
 * file, read back raw or parsed, altered on disk and then verified. The tests that touch the disk
 * each work in their own temporary directory, so none depends on another's log. Damage is made by
 * splitting the file into lines, changing the list and writing it back, so a verdict comes from
 * the altered line alone. The last test adds the head file, a second record outside the log that
 * exposes a shortened or replaced chain which is consistent in itself.
 */
#include "paravonix/core/audit_log.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "store_test_util.hpp"

namespace fs = std::filesystem;
using namespace paravonix::core;
using pvtest::slurp;
using pvtest::spit;

namespace {

// Splits at line feeds and drops them. A last piece without a line feed is returned too, so a torn
// line counts as a line, while a final line feed adds no empty element: "a\nb" and "a\nb\n" both
// give two lines. Empty lines in the middle are kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t s = 0;
  for (std::size_t nl; (nl = text.find('\n', s)) != std::string::npos; s = nl + 1) out.push_back(text.substr(s, nl - s));
  if (s < text.size()) out.push_back(text.substr(s));
  return out;
}

// Ends the last line with a line feed as well, so a test that wants a torn line has to add the
// fragment after the joined text.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The target number restarts at 0 in each call, so in a fresh log entry 3 has the target /t/2. The
// edited case further down relies on that.
void append_n(const fs::path& f, int n) {
  for (int i = 0; i < n; ++i) append_audit_entry_to(f, "delete_path", "ok", {"/t/" + std::to_string(i)}, "permanent=false");
}

}  // namespace

TEST(Audit, ChainAgreesWithAnIndependentRecomputation) {
  pvtest::TempDir d;
  const fs::path f = d.path() / "logs" / "audit.jsonl";
  // The logs folder does not exist yet, so the first append has to create it. The line breaks
  // check the clean-up of values: CR and LF each become one space, which gives two spaces in the
  // target and one in the detail.
  append_audit_entry_to(f, "save_text", "ok", {"a\r\nb"}, "bytes=1,\nlines=2");
  append_audit_entry_to(f, "folder_sync", "partial", {"/l", "/r"}, "copied=1");
  append_audit_entry_to(f, "import_external_config", "ok", {}, "format=x");
  // A file name that is not UTF-8 (legal on Linux) still leaves an entry that verifies.
  append_audit_entry_to(f, "delete_path", "ok", {"/tmp/\xFF\xFE.txt"}, "cut \xE4\xB8");
  auto lines = lines_of(slurp(f));
  ASSERT_EQ(lines.size(), 4u);
  auto first = parse_audit_line(lines[0]);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->seq, 1u);
  EXPECT_EQ(first->prevHash, std::string(64, '0'));
  EXPECT_EQ(first->targets, std::vector<std::string>{"a  b"});
  EXPECT_EQ(first->detail, "bytes=1, lines=2");
  EXPECT_EQ(first->osUser, audit_os_user());
  EXPECT_TRUE(lines[0].starts_with(R"({"seq":1,"timestamp":")"));
  EXPECT_EQ(parse_audit_line(lines[1])->prevHash, first->entryHash);

  // Rebuilds the chain outside the library, so a change to the hashed layout fails here even if
  // writer and verifier change together. Each target is followed by 0x1F, so /l and /r give two
  // terminated pieces and an empty list gives nothing. Python opens the file as strict UTF-8, so
  // the entry with the undecodable file name must have been written as valid text or the script
  // stops before printing ok.
  const char* script = R"(
import hashlib, json, sys
prev = "0" * 64
for line in open(sys.argv[1], encoding="utf-8"):
    e = json.loads(line)
    s = "%d|%s|%s|%s|%s|" % (e["seq"], e["timestamp"], e["osUser"], e["action"], e["outcome"])
    s += "".join(t + "\x1f" for t in e["targets"]) + "|" + e["detail"] + "|" + e["prevHash"]
    h = hashlib.sha256(s.encode("utf-8")).hexdigest()
    assert e["prevHash"] == prev and e["entryHash"] == h, e
    prev = h
print("ok")
)";
  int status = 0;
  auto out = pvtest::run_capture("python3 -c " + pvtest::shell_quote(script) + " " + pvtest::shell_quote(f.string()), &status);
  EXPECT_EQ(out, "ok\n");
  auto r = verify_audit_log(f);
  EXPECT_TRUE(r.intact);
  EXPECT_EQ(r.totalEntries, 4u);
  // A missing file is an intact chain of zero entries as long as no head is given, since nothing
  // then says that entries should exist.
  EXPECT_EQ(json::to_json(verify_audit_log(d.path() / "missing")),
            R"({"path":")" + (d.path() / "missing").string() + R"(","totalEntries":0,"intact":true,"brokenAtSeq":null})");
}

// Verification stops at the first break and counts the line that caused it, so an edit in entry 3
// of 4 reports a total of 3. The place named is the sequence number found in the bad line. With
// entry 2 deleted, the second line carries number 3, which gives total 2, broken at 3. A line that
// cannot be parsed has no number, so the number expected there is used.
TEST(Audit, VerificationNamesTheBrokenPlace) {
  pvtest::TempDir d;
  const fs::path f = d.path() / "audit.jsonl";
  append_n(f, 4);
  const auto good = lines_of(slurp(f));
  auto e2 = *parse_audit_line(good[1]);
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    bool intact;
    std::uint64_t total;
    std::optional<std::uint64_t> at;
  };
  auto edited = good;
  edited[2] = std::regex_replace(edited[2], std::regex("/t/2"), "/t/X");
  auto deleted = good;
  deleted.erase(deleted.begin() + 1);
  auto swapped = good;
  std::swap(swapped[1], swapped[2]);
  auto garbage = std::vector<std::string>{good[0], good[1], "not json"};
  auto spaced = good;
  // The hash covers the field values and not the bytes of the line, so white space inside and
  // around the object must not break the chain. The insertion at index 1 lands just after the
  // opening brace.
  spaced[1] = "  " + json::to_json(e2).insert(1, " \t") + " ";
  auto reordered = good;
  {
    auto v = json::parse(good[1]).value();  // free values write keys in sorted order
    reordered[1] = v.dump();
  }
  // The last line holds only an ideographic space and a no-break space, so Unicode blanks must
  // count as blank as well as ASCII ones.
  auto blanks = std::vector<std::string>{"", good[0], "   ", good[1], "\u3000\u00A0"};
  // A cut tail passes here because the entries that remain still link up; noticing the loss takes
  // the head file. In the hash case the first digit becomes a capital F, which must fail whether
  // that digit was another one or a lower-case f, so the comparison has to respect case.
  const std::vector<Case> cases = {
      {"edited", edited, false, 3, 3},
      {"deleted", deleted, false, 2, 3},
      {"swapped", swapped, false, 2, 3},
      {"cut tail", {good[0], good[1]}, true, 2, std::nullopt},
      {"garbage", garbage, false, 3, 3},
      {"spaced", spaced, true, 4, std::nullopt},
      {"reordered", reordered, true, 4, std::nullopt},
      {"blanks", blanks, true, 2, std::nullopt},
      {"upper-case hash", {std::regex_replace(good[0], std::regex(R"("entryHash":"([0-9a-f]))"), "\"entryHash\":\"F")},
       false, 1, 1},
  };
  for (const auto& c : cases) {
    spit(f, join_lines(c.lines));
    auto r = verify_audit_log(f);
    EXPECT_EQ(r.intact, c.intact) << c.name;
    EXPECT_EQ(r.totalEntries, c.total) << c.name;
    EXPECT_EQ(r.brokenAtSeq, c.at) << c.name;
  }
}

TEST(Audit, AppendContinuesFromTheLastReadableEntry) {
  pvtest::TempDir d;
  const fs::path f = d.path() / "audit.jsonl";
  append_n(f, 2);
  auto good = lines_of(slurp(f));
  // A torn last line (no line feed) must neither start a second chain nor swallow the next entry.
  spit(f, join_lines(good) + "{\"seq\":3,\"time");
  append_n(f, 1);
  auto lines = lines_of(slurp(f));
  // Two good lines, the torn one and the new entry: the append must first end the torn line,
  // otherwise the new entry would be glued to it and the count would be 3.
  ASSERT_EQ(lines.size(), 4u);
  auto e = parse_audit_line(lines[3]);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->seq, 3u);
  EXPECT_EQ(e->prevHash, parse_audit_line(good[1])->entryHash);
  EXPECT_EQ(read_last_audit_entry(f)->seq, 3u);
  auto r = verify_audit_log(f);
  EXPECT_FALSE(r.intact);
  EXPECT_EQ(r.brokenAtSeq, std::optional<std::uint64_t>(3));  // the torn line stays visible
  // Blank lines are not entries.
  spit(f, join_lines({good[0], "", "  "}));
  // The one readable entry has number 1, so the new one must get 2 although two blank lines stand
  // between them.
  append_n(f, 1);
  EXPECT_EQ(read_last_audit_entry(f)->seq, 2u);
  EXPECT_TRUE(verify_audit_log(f).intact);
}

TEST(Audit, RotationAtSixteenMebibytesKeepsEveryGeneration) {
  pvtest::TempDir d;
  const fs::path f = d.path() / "trail.log";
  // Lists each file except the live log. The names are sorted because directory iteration has no
  // fixed order.
  auto rotated = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(d.path()))
      if (e.path().filename() != "trail.log") out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  spit(f, "");
  // The size is faked by padding with zero bytes. The limit is compared before the write, so at
  // one byte below it the entry still goes into this file and takes it past the limit without a
  // rotation.
  fs::resize_file(f, kAuditRotateBytes - 1);
  append_n(f, 1);
  EXPECT_TRUE(rotated().empty());
  EXPECT_GT(fs::file_size(f), kAuditRotateBytes);
  for (int round = 0; round < 2; ++round) {
    // At exactly the limit the file is moved aside and the entry starts a new chain at number 1.
    // Both rounds can fall within the same second, so the second rotation must not overwrite the
    // first one's file.
    fs::resize_file(f, kAuditRotateBytes);
    append_n(f, 1);
    auto e = read_last_audit_entry(f);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->seq, 1u);
    EXPECT_LT(fs::file_size(f), 1000u);
  }
  auto names = rotated();
  ASSERT_EQ(names.size(), 2u);
  // The rotated name keeps the stem and puts jsonl in place of the log extension. The optional
  // last number leaves room for two rotations with the same time stamp.
  for (const auto& n : names) EXPECT_TRUE(std::regex_match(n, std::regex(R"(trail\.jsonl\.\d{8}-\d{6}(\.\d+)?)"))) << n;
}

// A blank setting means the default under the workspace. Otherwise the extension decides: with
// one, as in trail.log or audit.2025, the path is the file itself; without one it is a folder that
// gets audit.jsonl. A leading dot does not make an extension, so .hidden is a folder.
TEST(Audit, PathRule) {
  const fs::path ws = "/ws";
  EXPECT_EQ(audit_log_path(ws, std::nullopt), fs::path("/ws/logs/audit.jsonl"));
  EXPECT_EQ(audit_log_path(ws, std::string("  ")), fs::path("/ws/logs/audit.jsonl"));
  EXPECT_EQ(audit_log_path(ws, std::string("\u3000/var/trail.log\u00A0")), fs::path("/var/trail.log"));
  EXPECT_EQ(audit_log_path(ws, std::string("/var/audit")), fs::path("/var/audit/audit.jsonl"));
  EXPECT_EQ(audit_log_path(ws, std::string("/var/audit.2025")), fs::path("/var/audit.2025"));
  EXPECT_EQ(audit_log_path(ws, std::string("/var/.hidden")), fs::path("/var/.hidden/audit.jsonl"));
  EXPECT_EQ(audit_log_path(ws, std::string("/var/trail.log")), fs::path("/var/trail.log"));
}

TEST(Audit, ListingLimits) {
  pvtest::TempDir d;
  const fs::path f = d.path() / "audit.jsonl";
  EXPECT_TRUE(list_audit_entries(f, std::nullopt).empty());
  append_n(f, 3);
  auto three = list_audit_entries(f, std::nullopt);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(three[0].seq, 3u);
  EXPECT_EQ(three[2].seq, 1u);
  // A limit of 0 is raised to 1 and does not mean an empty list.
  EXPECT_EQ(list_audit_entries(f, 0).size(), 1u);
  std::string text = slurp(f) + "junk\n";
  // The file itself does not change during the loop, so each round adds a copy of the first entry.
  // The listing does not check the chain, so these repeats count, and there are enough of them to
  // reach both the default of 100 and the ceiling of 500.
  for (int i = 0; i < 600; ++i) text += lines_of(slurp(f))[0] + "\n";
  spit(f, text);
  EXPECT_EQ(list_audit_entries(f, std::nullopt).size(), 100u);
  EXPECT_EQ(list_audit_entries(f, 1000).size(), 500u);
}

TEST(Audit, TwoProcessesKeepOneChain) {
  pvtest::TempDir d;
  const fs::path f = d.path() / "audit.jsonl";
  constexpr int kPer = 60;
  pid_t kids[2];
  for (auto& k : kids) {
    // Two writers on one file: reading the last entry and appending the next must be one step
    // across processes, or both could take the same number and fork the chain. The child leaves
    // through _exit, so it does not run the destructor of the temporary directory while its
    // sibling is still writing.
    k = ::fork();
    if (k == 0) {
      append_n(f, kPer);
      ::_exit(0);
    }
  }
  for (auto k : kids) {
    int st = 0;
    ::waitpid(k, &st, 0);
    EXPECT_EQ(st, 0);
  }
  auto r = verify_audit_log(f);
  EXPECT_TRUE(r.intact) << (r.brokenAtSeq ? *r.brokenAtSeq : 0);
  EXPECT_EQ(r.totalEntries, 2u * kPer);
}

TEST(Audit, HeadInTheWorkspaceCatchesACutOrRemovedLog) {
  pvtest::TempDir d;
  const fs::path ws = d.path() / "ws";
  fs::create_directories(ws);
  const fs::path f = ws / "logs" / "audit.jsonl";
  const fs::path head = audit_head_path(ws);
  // Passing the head path makes each append also record the newest number and hash there. Appends
  // without it, as used further down, leave the head untouched.
  for (int i = 0; i < 4; ++i) append_audit_entry_to(f, "save_text", "ok", {"/a"}, "bytes=1, lines=1", head);
  // Private from the first entry on: the file 0600, its folder 0700, the head 0600.
  struct stat st{};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(f.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(head.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto h = read_audit_head(head);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->seq, 4u);
  EXPECT_EQ(h->entryHash, read_last_audit_entry(f)->entryHash);
  EXPECT_TRUE(verify_audit_log(f, head).intact);

  const auto whole = lines_of(slurp(f));
  // Cut at the end: the chain that is left is sound in itself, only the head shows what is gone.
  spit(f, join_lines({whole[0], whole[1]}));
  EXPECT_TRUE(verify_audit_log(f).intact);
  auto cut = verify_audit_log(f, head);
  EXPECT_FALSE(cut.intact);
  EXPECT_EQ(cut.totalEntries, 2u);
  // Two entries are left and the head says 4, so the first missing number, 3, is reported. With
  // nothing left that number is 1.
  EXPECT_EQ(cut.brokenAtSeq, std::optional<std::uint64_t>(3));
  // Removed, or emptied.
  for (bool remove : {true, false}) {
    if (remove) fs::remove(f);
    else spit(f, "");
    auto gone = verify_audit_log(f, head);
    EXPECT_FALSE(gone.intact);
    EXPECT_EQ(gone.totalEntries, 0u);
    EXPECT_EQ(gone.brokenAtSeq, std::optional<std::uint64_t>(1));
  }
  // A new chain as long as the old one, written in its place, does not hold the head's hash.
  fs::remove(f);
  // No head is passed, so it still describes the old chain. The new chain also ends at number 4
  // but has other targets, and therefore another hash, which is why the break is reported at 4.
  for (int i = 0; i < 4; ++i) append_audit_entry_to(f, "save_text", "ok", {"/b"}, "bytes=1, lines=1");
  auto forged = verify_audit_log(f, head);
  EXPECT_FALSE(forged.intact);
  EXPECT_EQ(forged.brokenAtSeq, std::optional<std::uint64_t>(4));
  // A head of another log file says nothing about this one; the next append takes it over.
  spit(f, join_lines(whole));
  EXPECT_TRUE(verify_audit_log(f, head).intact);
  EXPECT_TRUE(verify_audit_log(d.path() / "other.jsonl", head).intact);
  // An old log readable by everyone is made private at the next append.
  ::chmod(f.c_str(), 0644);
  append_audit_entry_to(f, "save_text", "ok", {"/a"}, "bytes=1, lines=1", head);
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_audit_head(head)->seq, 5u);
  EXPECT_TRUE(verify_audit_log(f, head).intact);
}
