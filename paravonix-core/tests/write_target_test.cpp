#include "paravonix/core/write_target.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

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

// A file named like a temporary of ours may be another machine's save in progress on a shared folder (its process
// id means nothing here), a copied folder's or a user's own: every writer leaves it as it is, whatever the id, and a
// write that fails, or throws, removes only the temporary it made itself.
std::error_code throwing_temp_hook(const fs::path&) { throw std::runtime_error("hook"); }

TEST(WriteTarget, FilesNamedLikeTemporariesAreNeverRemoved) {
  pvtest::TempDir t;
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  int status = 0;
  ::waitpid(dead, &status, 0);
  const std::vector<std::string> others = {".paravonix-tmp-" + std::to_string(dead) + "-1.tmp",
                                           ".paravonix-tmp-4000000-1.tmp", ".paravonix-copy-99999999-7.tmp",
                                           ".paravonix-tmp-" + std::to_string(::getpid()) + "-999999999.tmp"};
  for (const auto& n : others) pvtest::spit(t.path() / n, "theirs " + n);
  const auto expect_kept = [&](const char* after) {
    for (const auto& n : others) {
      ASSERT_TRUE(fs::exists(t.path() / n)) << n << " after " << after;
      EXPECT_EQ(pvtest::slurp(t.path() / n), "theirs " + n) << after;
    }
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(t.path())) ++n;
    EXPECT_EQ(n, others.size() + 1) << "only theirs and the target after " << after;
  };
  const fs::path f = t.path() / "a.txt";
  ASSERT_TRUE(atomic_write_file(f, "1"));
  expect_kept("atomic_write_file");
  ASSERT_TRUE(write_file_checked(f, "2"));
  expect_kept("write_file_checked");
  {
    auto w = CheckedFileWriter::open(f);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->append("3"));
    ASSERT_TRUE(w->commit());
  }
  expect_kept("CheckedFileWriter");
  const int dirfd = ::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dirfd, 0);
  EXPECT_TRUE(write_file_at(dirfd, "a.txt", "4", f));
  ::close(dirfd);
  expect_kept("write_file_at");
  EXPECT_EQ(pvtest::slurp(f), "4");

  // A failing step and a throwing one: the own temporary goes, the target and theirs stay.
  detail::set_temp_file_hook([](const fs::path&) { return std::make_error_code(std::errc::no_space_on_device); });
  EXPECT_FALSE(write_file_checked(f, "5"));
  expect_kept("a failed write");
  detail::set_temp_file_hook(throwing_temp_hook);
  EXPECT_THROW((void)atomic_write_file(f, "6"), std::runtime_error);
  expect_kept("a write that threw");
  EXPECT_THROW(
      {
        auto w = CheckedFileWriter::open(f);
        ASSERT_TRUE(w);
        (void)w->commit();
      },
      std::runtime_error);
  detail::set_temp_file_hook(nullptr);
  expect_kept("a piecewise write that threw");
  EXPECT_EQ(pvtest::slurp(f), "4");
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

// The kernel's rule for links in shared folders, kept by our own resolution of them: in a world-writable sticky
// folder a link is followed only when it is the caller's or the folder owner's, on every hop; anywhere else any
// link is followed as before.
TEST(WriteTarget, LinksInStickySharedFoldersAreFollowedOnlyWhenTheCallersOrTheOwners) {
  if (::geteuid() != 0) GTEST_SKIP() << "links of other users are made by root";
  const uid_t me = 0, other = 65533, owner = 65532;
  const struct {
    const char* what;
    mode_t mode;
    uid_t folder_owner, link_owner;
    bool chained;  // reached through a link of the caller's elsewhere
    bool followed;
  } cases[] = {
      {"another's link in a sticky world-writable folder", 01777, me, other, false, false},
      {"the same reached through a link of the caller's", 01777, me, other, true, false},
      {"the caller's own link there", 01777, owner, me, false, true},
      {"the folder owner's link there", 01777, owner, owner, false, true},
      {"another's link in a world-writable folder without the sticky bit", 0777, me, other, false, true},
      {"another's link in a sticky folder that only its group may write to", 01775, me, other, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    pvtest::TempDir t;
    const fs::path shared = t.path() / "shared", victim = t.path() / "private" / "v.txt";
    fs::create_directories(shared);
    pvtest::spit(victim, "victim");
    ASSERT_EQ(::chown(shared.c_str(), c.folder_owner, c.folder_owner), 0);
    ASSERT_EQ(::chmod(shared.c_str(), c.mode), 0);
    const fs::path link = shared / "report.html";
    fs::create_symlink(victim, link);
    ASSERT_EQ(::lchown(link.c_str(), c.link_owner, c.link_owner), 0);
    fs::path target = link;
    if (c.chained) {
      target = t.path() / "mine.html";
      fs::create_symlink(link, target);
    }
    const std::string refused = "权限受限: 拒绝跟随共享粘滞目录中其他用户的符号链接 / Refusing to follow another "
                                "user's symlink in a shared sticky folder: " + link.string();

    const auto plain = atomic_write_file(target, "1");
    const auto judged = check_write_target(target, {});
    const auto checked = write_file_checked(target, "2");
    auto piecewise = CheckedFileWriter::open(target);
    if (piecewise) {
      ASSERT_TRUE(piecewise->append("3"));
      ASSERT_TRUE(piecewise->commit());
    }
    if (c.followed) {
      EXPECT_TRUE(plain);
      ASSERT_TRUE(judged);
      EXPECT_EQ(*judged, victim);
      EXPECT_TRUE(checked);
      EXPECT_TRUE(piecewise);
      EXPECT_EQ(pvtest::slurp(victim), "3");
    } else {
      ASSERT_FALSE(plain);
      EXPECT_EQ(plain.error(), std::errc::permission_denied);
      ASSERT_FALSE(judged);
      EXPECT_EQ(display_core_error(judged.error()), refused);
      ASSERT_FALSE(checked);
      EXPECT_EQ(display_core_error(checked.error()), refused);
      ASSERT_FALSE(piecewise);
      EXPECT_EQ(display_core_error(piecewise.error()), refused);
      EXPECT_EQ(pvtest::slurp(victim), "victim");
    }
    EXPECT_TRUE(fs::is_symlink(link));
    std::size_t names = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(shared)) ++names;
    EXPECT_EQ(names, 1u);
  }
}
