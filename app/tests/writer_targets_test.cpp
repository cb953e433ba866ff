// Every writer against the targets it must not replace: a document by name, a harmless name that leads to a
// document (by link, or by content alone), a FIFO, a device node, and a link swapped in while the write runs.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "cli/cli_runner.hpp"
#include "commands/registry.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/fs/snapshot.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace core = paravonix::core;
namespace pfs = paravonix::fs;
namespace fs = std::filesystem;

namespace {

// Each case matches these texts against the error a writer returns: as a substring in the refusal
// test, in full in NoReportFormatOverwritesADocument. A change of wording in the writers must be
// made here too.
constexpr std::string_view kReportDoc =
    "权限受限: 不能将报告覆盖写入 Word / PDF / 演示文稿 / RTF 文档原文件，请使用 .html / .csv / .patch / .txt / .md / "
    "Cannot overwrite an Office, PDF, or RTF document with a report";
// Expected from save_text_file_cmd alone; the other writers refuse a document with kReportDoc.
constexpr std::string_view kTextDoc =
    "权限受限: 不能把提取出的纯文本覆盖回 Word / PDF / 演示文稿原文件，请另存为 .txt 或 .md / Cannot overwrite the "
    "original document with extracted plain text; save as .txt or .md";
// Only the start of the message: the FIFO and device cases append the target's full path to it.
constexpr std::string_view kNotRegular = "不是普通文件 / Not a regular file: ";

// A real document from the source tree, because the cases under a harmless name can be refused
// only for what the bytes are.
std::string docx_bytes() {
  return pvtest::slurp(fs::path(PARAVONIX_SOURCE_ROOT) / "paravonix-core/tests/data/documents/word.docx");
}

// The hook's swap: the target becomes a link to the document just before the move.
fs::path g_swap_target, g_swap_to;
// Does nothing while g_swap_target is empty. The empty error code it returns reports success, so
// the write goes on and meets the link; errors of the swap itself are dropped in `ec`.
std::error_code swap_in_link(const fs::path&) {
  if (!g_swap_target.empty()) {
    std::error_code ec;
    fs::remove(g_swap_target, ec);
    fs::create_symlink(g_swap_to, g_swap_target, ec);
  }
  return {};
}

// The common result of command line, command table and direct calls. `text` holds the error of a
// failed write and stays empty after a successful one.
struct Outcome {
  bool ok = false;
  std::string text;
};

// Fixture with small inputs for every writer and one table, writers(), that the tests loop over. A
// writer added to that table is covered by the refusal, swap and harmless-target tests at once.
struct Writers : ::testing::Test {
  pvtest::TempDir tmp;
  fs::path d;
  pa::AppState state;
  pa::CommandTable table;
  void SetUp() override {
    // Resolved first, so that the paths built from it, which the expected messages contain, pass
    // through no link of the temporary folder's own.
    d = fs::canonical(tmp.path());
    pa::register_all_commands(table);
    table.set_state_provider([this] { return &state; });
    state.workspace_dir = d / "ws";
    pvtest::spit(d / "a.txt", "one\ntwo\n");
    pvtest::spit(d / "b.txt", "one\nTWO\n");
    pvtest::spit(d / "p.patch", "--- a.txt\n+++ a.txt\n@@ -1,2 +1,2 @@\n one\n-two\n+2\n");
    fs::create_directories(d / "tree");
    pvtest::spit(d / "tree" / "f.txt", "f");
  }
  // Runs after a failed assertion as well, so a hook set by one test can't act on the writes of
  // the next.
  void TearDown() override { core::detail::set_temp_file_hook(nullptr); }

  // What the run prints goes to an empty sink; only success or the error text is kept.
  Outcome cli(pa::CliOptions o) {
    auto r = pa::run_cli(o, [](std::string_view) {});
    return r ? Outcome{true, ""} : Outcome{false, r.error()};
  }
  Outcome cmd(const char* name, const std::string& args) {
    auto r = table.call_json(name, args);
    return {r.ok, r.ok ? std::string() : r.text};
  }
  // The result already carries its JSON quotes, which is why the argument strings below leave none
  // around the path.
  static std::string q(const fs::path& p) { return core::json::to_json(p.string()); }

  // `documentText` is the refusal expected for a document target. `write` receives the fixture as
  // a parameter, so the lambdas capture nothing.
  struct Writer {
    const char* name;
    std::string_view documentText;
    std::function<Outcome(Writers&, const fs::path&)> write;
  };
  std::vector<Writer> writers() {
    return {
        {"--report", kReportDoc,
         [](Writers& w, const fs::path& t) {
           pa::CliOptions o;
           o.positional = {(w.d / "a.txt").string(), (w.d / "b.txt").string()};
           o.format = "html";
           o.report = t.string();
           return w.cli(o);
         }},
        {"--merge --output", kReportDoc,
         [](Writers& w, const fs::path& t) {
           pa::CliOptions o;
           o.merge = true;
           // a.txt stands in two of the three places, so only one text differs and the merge has
           // no conflict to stop it before the output is written.
           o.positional = {(w.d / "a.txt").string(), (w.d / "a.txt").string(), (w.d / "b.txt").string()};
           o.output = t.string();
           return w.cli(o);
         }},
        {"--apply-patch --output", kReportDoc,
         [](Writers& w, const fs::path& t) {
           pa::CliOptions o;
           o.applyPatch = true;
           o.positional = {(w.d / "p.patch").string(), (w.d / "a.txt").string()};
           o.output = t.string();
           return w.cli(o);
         }},
        {"write_report_file_cmd", kReportDoc,
         [](Writers& w, const fs::path& t) {
           return w.cmd("write_report_file_cmd", R"({"path":)" + q(t) + R"(,"content":"<p>r</p>"})");
         }},
        {"save_text_file_cmd", kTextDoc,
         [](Writers& w, const fs::path& t) {
           return w.cmd("save_text_file_cmd", R"({"path":)" + q(t) +
                                                  R"(,"content":"x","encoding":"UTF-8","lineEnding":"LF","withBom":false})");
         }},
        {"write_binary_file_cmd", kReportDoc,
         [](Writers& w, const fs::path& t) {
           return w.cmd("write_binary_file_cmd", R"({"path":)" + q(t) + R"(,"base64Content":"aGVsbG8="})");
         }},
        {"save_folder_snapshot", kReportDoc,
         [](Writers& w, const fs::path& t) {
           // Called directly rather than through a command, so its error is turned into display
           // text here to be compared like the others.
           auto r = pfs::save_folder_snapshot(w.d / "tree", t, false, pfs::default_folder_compare_options());
           return r ? Outcome{true, ""} : Outcome{false, core::display_core_error(r.error())};
         }},
    };
  }
};

}  // namespace

TEST_F(Writers, RefuseDocumentsAndNodesAndLeaveThemAsTheyWere) {
  const std::string doc = docx_bytes();
  // Guards the fixture: with an empty or tiny document, the "unchanged" checks below would prove
  // nothing.
  ASSERT_GT(doc.size(), 1000u);
  for (const auto& w : writers()) {
    SCOPED_TRACE(w.name);
    const fs::path area = d / "area";
    fs::remove_all(area);
    fs::create_directories(area);
    pvtest::spit(area / "doc.docx", doc);
    pvtest::spit(area / "plain", doc);  // a document under a name that says nothing

    struct Case {
      const char* what;
      fs::path target;
      fs::path guarded;  // the file or node that must stay as it was
      std::string want;
    };
    std::vector<Case> cases = {
        {"document name", area / "doc.docx", area / "doc.docx", std::string(w.documentText)},
        {"link to a document", area / "out.html", area / "doc.docx", std::string(w.documentText)},
        {"link to a document by content", area / "out2.html", area / "plain", std::string(w.documentText)},
        {"FIFO", area / "fifo.html", area / "fifo.html", std::string(kNotRegular) + (area / "fifo.html").string()},
    };
    // One relative and one absolute link; the relative one resolves against `area`, the folder
    // that holds it.
    fs::create_symlink("doc.docx", area / "out.html");
    fs::create_symlink(area / "plain", area / "out2.html");
    // Opening a FIFO for writing blocks until a reader comes, so a writer that opened it before
    // checking its type would hang here.
    ASSERT_EQ(::mkfifo((area / "fifo.html").c_str(), 0644), 0);
    // Making a device node needs privileges, so that case is added only when the test runs as
    // root.
    const bool root = ::geteuid() == 0;
    if (root) {
      ASSERT_EQ(::mknod((area / "node.html").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
      cases.push_back({"device node", area / "node.html", area / "node.html",
                       std::string(kNotRegular) + (area / "node.html").string()});
    }
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      // All cases share one `area` that isn't reset between them, so the checks after the loop
      // cover every refusal together.
      const Outcome r = w.write(*this, c.target);
      EXPECT_FALSE(r.ok);
      EXPECT_NE(r.text.find(c.want), std::string::npos) << r.text;
    }
    EXPECT_EQ(pvtest::slurp(area / "doc.docx"), doc);
    EXPECT_EQ(pvtest::slurp(area / "plain"), doc);
    EXPECT_TRUE(fs::is_symlink(area / "out.html"));
    EXPECT_TRUE(fs::is_fifo(area / "fifo.html"));
    if (root) {
      EXPECT_TRUE(fs::is_character_file(area / "node.html"));
    }
    // Nothing else appeared: no output and no temporary file.
    std::size_t names = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(area)) ++names;
    // Five names: doc.docx, plain, out.html, out2.html and fifo.html; node.html is the sixth for
    // root.
    EXPECT_EQ(names, root ? 6u : 5u);
  }
}

TEST_F(Writers, ALinkSwappedInDuringTheWriteRedirectsNothing) {
  const std::string doc = docx_bytes();
  for (const auto& w : writers()) {
    SCOPED_TRACE(w.name);
    const fs::path area = d / "swap";
    fs::remove_all(area);
    fs::create_directories(area);
    pvtest::spit(area / "doc.docx", doc);
    // An ordinary file at first, so the checks made before the write find nothing to refuse; it
    // becomes a link only when the hook runs.
    pvtest::spit(area / "out.txt", "old");
    g_swap_target = area / "out.txt";
    g_swap_to = area / "doc.docx";
    core::detail::set_temp_file_hook(swap_in_link);
    const Outcome r = w.write(*this, area / "out.txt");
    // Cleared before the next writer's files are set up, so the swap acts on the one write under
    // test.
    core::detail::set_temp_file_hook(nullptr);
    g_swap_target.clear();
    // Refused at the move, or the link itself replaced: either way the document is whole.
    EXPECT_EQ(pvtest::slurp(area / "doc.docx"), doc) << r.text;
    if (!r.ok) {
      EXPECT_NE(r.text.find(kNotRegular), std::string::npos) << r.text;
    }
    std::size_t names = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(area)) ++names;
    // doc.docx and out.txt, whether out.txt is now the link or a new file; a third name would be a
    // leftover temporary.
    EXPECT_EQ(names, 2u);
  }
}

TEST_F(Writers, HarmlessTargetsAreStillWritten) {
  for (const auto& w : writers()) {
    SCOPED_TRACE(w.name);
    const fs::path area = d / "fine";
    fs::remove_all(area);
    fs::create_directories(area / "real");
    pvtest::spit(area / "real" / "out.txt", "old");
    fs::create_symlink("real/out.txt", area / "link.txt");
    const Outcome r = w.write(*this, area / "link.txt");
    ASSERT_TRUE(r.ok) << r.text;
    // The write has to go through the link: the link stays and the file it leads to gets the new
    // content.
    EXPECT_TRUE(fs::is_symlink(area / "link.txt"));
    // Each writer produces different content, so the test asks only that "old" is gone.
    EXPECT_NE(pvtest::slurp(area / "real" / "out.txt"), "old");
  }
}

// Every report format over every kind of document, each under its own name and under a harmless one.
TEST_F(Writers, NoReportFormatOverwritesADocument) {
  const fs::path docs = fs::path(PARAVONIX_SOURCE_ROOT) / "paravonix-core/tests/data/documents";
  for (const char* file : {"word.docx", "word.doc", "word.odt", "slides.pptx", "slides.ppt", "slides.odp", "word.pdf",
                           "word.rtf"}) {
    const std::string bytes = pvtest::slurp(docs / file);
    for (const char* format : {"html", "patch", "csv"}) {
      SCOPED_TRACE(std::string(file) + " " + format);
      // The first target can be refused by name or content, report.txt by content alone. Both are
      // copies in the temporary folder, written anew for each format.
      for (const fs::path& target : {d / file, d / "report.txt"}) {
        pvtest::spit(target, bytes);
        pa::CliOptions o;
        o.positional = {(d / "a.txt").string(), (d / "b.txt").string()};
        o.format = format;
        o.report = target.string();
        const Outcome r = cli(o);
        EXPECT_FALSE(r.ok) << target;
        EXPECT_EQ(r.text, kReportDoc);
        EXPECT_EQ(pvtest::slurp(target), bytes);
      }
    }
  }
}
