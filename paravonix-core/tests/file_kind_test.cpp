/*
 * Checks how a pair of paths, with an optional third as base, is turned into a session kind, and
 * the helpers that judge bytes and file names. The session tests go from what is on disk (folders,
 * archives) to extensions and then to file content, which decides when the names have no
 * extension. The last test feeds looks_binary, is_document_name and detect_language directly,
 * without touching the disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "paravonix/core/file_kind.hpp"
#include "temp_dir.hpp"

using namespace paravonix::core;
namespace fs = std::filesystem;

TEST(FileKindSession, FoldersArchivesAndBases) {
  TempDir t;
  auto a = t.folder("a"), b = t.folder("b"), c = t.folder("c");
  auto zip = t.write("x.zip", "PK");
  auto txt = t.write("p.txt");
  EXPECT_EQ(detect_session_kind(a, b, std::nullopt), SessionKind::folderCompare);
  EXPECT_EQ(detect_session_kind(a, zip, std::nullopt), SessionKind::folderCompare);
  // y.pvsnap is not created here, so its name alone lets it stand beside a folder.
  EXPECT_EQ(detect_session_kind(a, t.dir / "y.pvsnap", std::nullopt), SessionKind::folderCompare);
  // A folder against an ordinary file is no folder comparison and falls back to text.
  EXPECT_EQ(detect_session_kind(a, txt, std::nullopt), SessionKind::textCompare);
  EXPECT_EQ(detect_session_kind(a, b, c), SessionKind::folderMerge);
  EXPECT_EQ(detect_session_kind(a, b, zip), SessionKind::folderMerge);
  // As a base, a .pvsnap name does not count as a folder the way it does on one side of a pair, so
  // the merge is a text merge.
  EXPECT_EQ(detect_session_kind(a, b, t.dir / "s.pvsnap"), SessionKind::textMerge);
  // An empty base path is still a base: it gives a merge, where the two .png names alone would
  // give a picture comparison.
  EXPECT_EQ(detect_session_kind("x.png", "y.png", fs::path("")), SessionKind::textMerge);
}

TEST(FileKindSession, ExtensionsThenSniff) {
  TempDir t;
  struct Case {
    const char* left;
    const char* right;
    SessionKind kind;
  } cases[] = {
      {"a.docx", "b.txt", SessionKind::textCompare},    {"a.txt", "b.PDF", SessionKind::textCompare},
      {"/x.zip!/doc/r.docx", "b", SessionKind::textCompare}, {"a.PNG", "b.txt", SessionKind::pictureCompare},
      {"a.txt", "b.png", SessionKind::textCompare},     {"README", "b.png", SessionKind::pictureCompare},
      {"a.\xFF", "b.png", SessionKind::pictureCompare},  // an extension that is no UTF-8 is none
      {"a.csv", "b.csv", SessionKind::tableCompare},    {"a.json", "b.json", SessionKind::textCompare},
      {"a.exe", "b.exe", SessionKind::hexCompare},      {"a.xlsb", "b.xlsb", SessionKind::textCompare},
  };
  // The left extension is asked first: a.PNG with b.txt is a picture pair, a.txt with b.png is
  // text. README has no extension, so b.png decides.
  for (const auto& c : cases) EXPECT_EQ(detect_session_kind(c.left, c.right, std::nullopt), c.kind) << c.left;
  // The explicit length 5 keeps the NUL and what follows it. The binary file is passed on the
  // right below, so one binary side is enough for hex.
  auto n1 = t.write("n1", std::string("ab\0cd", 5)), n2 = t.write("n2", "plain");
  EXPECT_EQ(detect_session_kind(n2, n1, std::nullopt), SessionKind::hexCompare);
  // The literal is split because \xFEa would be read as one hex escape. FF FE is the UTF-16
  // little-endian byte order mark, and it keeps the NULs after it from making the file binary.
  auto u16 = t.write("u16", std::string("\xFF\xFE" "a\0b\0", 6));
  EXPECT_EQ(detect_session_kind(u16, n2, std::nullopt), SessionKind::textCompare);
  fs::path fifo = t.dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(detect_session_kind(fifo, n2, std::nullopt), SessionKind::textCompare);  // returns, never blocks
}

TEST(FileKindTests, BinaryDocumentsAndLanguages) {
  EXPECT_FALSE(looks_binary(""));
  EXPECT_FALSE(looks_binary(std::string("\xFF\xFE\0\0", 4)));
  std::string hundred(100, 'a');
  // The limit lies between 15 and 16 control bytes in 100: with 16 the text is binary, and turning
  // index 15 back into a letter leaves 15, which is not.
  for (int i = 0; i < 16; ++i) hundred[i] = '\x01';
  EXPECT_TRUE(looks_binary(hundred));
  hundred[15] = 'a';
  EXPECT_FALSE(looks_binary(hundred));
  // Escape and the white space controls do not count towards that share, however many there are.
  EXPECT_FALSE(looks_binary(std::string(100, '\x1B') + "\t\r\n\v\f"));
  std::string late(9000, 'a');
  late[8999] = '\0';
  EXPECT_FALSE(looks_binary(late));

  EXPECT_EQ(is_document_name("x.DOCX"), "docx");
  // The answer is a document family, not the extension as written: pps reports ppt.
  EXPECT_EQ(is_document_name("x.pps"), "ppt");
  // A name that is nothing but an extension still counts as a document, while detect_language
  // below treats .env as having none.
  EXPECT_EQ(is_document_name(".pdf"), "pdf");
  EXPECT_EQ(is_document_name("dir\\x.odp"), "odp");
  EXPECT_EQ(is_document_name("x.docx.txt"), std::nullopt);
  EXPECT_EQ(is_document_name("x."), std::nullopt);

  EXPECT_EQ(detect_language("x.TS"), "typescript");
  EXPECT_EQ(detect_language("x.vue"), "html");
  EXPECT_EQ(detect_language("a/b.properties"), "ini");
  EXPECT_EQ(detect_language(".env"), "plaintext");
  EXPECT_EQ(detect_language("Makefile"), "plaintext");
}
