#include "paravonix/core/write_target.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "paravonix/core/paths.hpp"
#include "store_test_util.hpp"

namespace fs = std::filesystem;
using namespace paravonix::core;

namespace {

const fs::path kDocs = fs::path(PARAVONIX_TEST_DATA) / "documents";

std::optional<std::string> signature_of(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << p;
  auto k = document_signature_of(fd);
  ::close(fd);
  return k;
}

}  // namespace

// Files made by LibreOffice and others are told by their bytes alone; texts and plain archives are not documents.
TEST(WriteTarget, DocumentSignatures) {
  pvtest::TempDir t;
  const struct {
    const char* file;
    std::optional<std::string> kind;
  } samples[] = {{"word.docx", "docx"}, {"slides.pptx", "pptx"}, {"word.odt", "odt"}, {"slides.odp", "odp"},
                 {"word.doc", "office"}, {"slides.ppt", "office"}, {"word.pdf", "pdf"}, {"scan.pdf", "pdf"},
                 {"word.rtf", "rtf"}, {"word.html", std::nullopt}, {"word_source.fodt", std::nullopt}};
  for (const auto& s : samples) {
    // Under a name that says nothing.
    pvtest::spit(t.path() / "x", pvtest::slurp(kDocs / s.file));
    EXPECT_EQ(signature_of(t.path() / "x"), s.kind) << s.file;
  }
  pvtest::spit(t.path() / "text", "notes on the format: %PDF-1.7 and {\\rtf1} begin later\n");
  EXPECT_EQ(signature_of(t.path() / "text"), std::nullopt);
  ASSERT_EQ(std::system(("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
                         "z.writestr('a.txt','a'); z.writestr('word/x','b')\" " + (t.path() / "plain.zip").string())
                            .c_str()),
            0);
  EXPECT_EQ(signature_of(t.path() / "plain.zip"), std::nullopt);
  pvtest::spit(t.path() / "empty", "");
  EXPECT_EQ(signature_of(t.path() / "empty"), std::nullopt);
}

TEST(WriteTarget, OwnTemporaryNames) {
  EXPECT_EQ(own_temp_name_pid(".paravonix-tmp-123-4.tmp"), 123);
  EXPECT_EQ(own_temp_name_pid(".paravonix-copy-9-18446744073709551615.tmp"), 9);
  for (const char* other : {".paravonix-tmp-notes", ".paravonix-tmp-12-.tmp", ".paravonix-tmp--3.tmp",
                            ".paravonix-tmp-1-2.tmp~", "paravonix-tmp-1-2.tmp", ".paravonix-tmp-1-2-3.tmp",
                            ".paravonix-tmp-99999999999-1.tmp"})
    EXPECT_FALSE(is_own_temp_name(other)) << other;
}

// The plain atomic write refuses a node too; a folder stays the I/O error the move over it gives.
TEST(WriteTarget, NodesAreRefusedByEveryWrite) {
  pvtest::TempDir t;
  const fs::path fifo = t.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto plain = atomic_write_file(fifo, "x");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), std::errc::invalid_argument);
  EXPECT_EQ(plain.error().message(), "不是普通文件 / Not a regular file");
  auto checked = write_file_checked(fifo, "x");
  ASSERT_FALSE(checked);
  EXPECT_EQ(display_core_error(checked.error()), "输入参数无效: 不是普通文件 / Not a regular file: " + fifo.string());
  fs::create_symlink("fifo", t.path() / "via");
  EXPECT_FALSE(write_file_checked(t.path() / "via", "x"));
  EXPECT_TRUE(fs::is_fifo(fifo));
  fs::create_directory(t.path() / "dir");
  auto dir = write_file_checked(t.path() / "dir", "x");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().kind, CoreErrorKind::Io);
  // Only the fifo, the link and the folder: no temporary file was left.
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(t.path())) ++n;
  EXPECT_EQ(n, 3u);
}

// The text-save rule lets an RTF under a text name be saved as the markup it was shown as.
TEST(WriteTarget, RtfSignatureCountsOnlyWhereTheRulesSaySo) {
  pvtest::TempDir t;
  const fs::path f = t.path() / "notes.txt";
  pvtest::spit(f, pvtest::slurp(kDocs / "word.rtf"));
  EXPECT_FALSE(check_write_target(f, {kReportDocumentTargetRefused}));
  EXPECT_TRUE(check_write_target(f, {kTextDocumentTargetRefused, false}));
  ASSERT_TRUE(write_file_checked(f, "{\\rtf1 edited}", {kTextDocumentTargetRefused, false}));
  EXPECT_EQ(pvtest::slurp(f), "{\\rtf1 edited}");
}

// A leftover whose writer is gone is removed at the next write into its folder; one whose writer runs stays.
TEST(WriteTarget, StaleTemporaryFilesAreSweptOncePerFolder) {
  pvtest::TempDir t;
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  int status = 0;
  ::waitpid(dead, &status, 0);
  const std::string stale = ".paravonix-tmp-" + std::to_string(dead) + "-1.tmp";
  const std::string mine = ".paravonix-tmp-" + std::to_string(::getpid()) + "-999999.tmp";
  const std::string init = ".paravonix-copy-1-1.tmp";  // process 1 always runs
  for (const auto& n : {stale, mine, init}) pvtest::spit(t.path() / n, "partial");
  fs::create_symlink("/etc/passwd", t.path() / (".paravonix-copy-" + std::to_string(dead) + "-2.tmp"));
  ASSERT_TRUE(atomic_write_file(t.path() / "f", "x"));
  EXPECT_FALSE(fs::exists(t.path() / stale));
  EXPECT_TRUE(fs::exists(t.path() / mine));
  EXPECT_TRUE(fs::exists(t.path() / init));
  EXPECT_TRUE(fs::is_symlink(t.path() / (".paravonix-copy-" + std::to_string(dead) + "-2.tmp")));
  // Swept once: a later leftover waits for the next process.
  pvtest::spit(t.path() / stale, "again");
  ASSERT_TRUE(atomic_write_file(t.path() / "f", "y"));
  EXPECT_TRUE(fs::exists(t.path() / stale));
}

// The piecewise writer: pieces make the file only at commit, a writer dropped uncommitted leaves the old file and
// no temporary, the name is judged again before the move, and a document is refused at open as by the whole write.
TEST(WriteTarget, PiecewiseWriterIsOldOrNew) {
  pvtest::TempDir t;
  const fs::path f = t.path() / "out.txt";
  pvtest::spit(f, "old\n");
  ::chmod(f.c_str(), 0640);
  const std::string big(20u << 20, 'x');  // past the stretch that is handed to the device early
  {
    auto w = CheckedFileWriter::open(f);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->append("new "));
    ASSERT_TRUE(w->append(big));
    EXPECT_EQ(pvtest::slurp(f), "old\n");
    auto done = w->commit();
    ASSERT_TRUE(done);
    EXPECT_EQ(*done, f);
  }
  EXPECT_EQ(pvtest::slurp(f), "new " + big);
  struct stat st {};
  ASSERT_EQ(::stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  {
    auto w = CheckedFileWriter::open(f);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->append("dropped"));
  }
  EXPECT_EQ(pvtest::slurp(f), "new " + big);
  {
    auto w = CheckedFileWriter::open(f);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->append("late"));
    fs::remove(f);
    fs::create_directory(f);  // a folder put in its place meanwhile
    EXPECT_FALSE(w->commit());
    EXPECT_FALSE(w->append("more"));
  }
  EXPECT_TRUE(fs::is_directory(f));
  fs::remove(f);
  const fs::path doc = t.path() / "a.pdf";
  pvtest::spit(doc, pvtest::slurp(kDocs / "word.pdf"));
  EXPECT_FALSE(CheckedFileWriter::open(doc, {kReportDocumentTargetRefused}));
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(t.path())) ++n;
  EXPECT_EQ(n, 1u);  // the document only: no temporary was left
}
