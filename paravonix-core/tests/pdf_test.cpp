/*
 * Checks PDF text extraction, which is done by a separate helper process, from the caller's side.
 * Some tests run the real helper on fixture documents, others put a shell script in its place to
 * force a given reply, crash or delay. The request goes to the helper's standard input, and the
 * first byte of its reply tells text (T) from an error (E). The helper path is process-wide, so
 * the fixture sets it before each test and restores it afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <zlib.h>

#include "document_test_util.hpp"
#include "paravonix/core/document.hpp"

using namespace paravonix::core;
using namespace doctest_util;
namespace fs = std::filesystem;

namespace {

const std::string kHelper = std::string(PARAVONIX_BIN_DIR) + "/paravonix-pdf-text";
const std::string kMarker = "[PARAVONIX_PDF_ENCRYPTED]";
// Built from kMarker, which must stay defined above: within one file, globals are initialized in
// order of definition.
const std::string kEncrypted = kMarker + " PDF 已加密，请输入打开密码 / This PDF is encrypted; enter its password to unlock";
const std::string kWrongPassword = kMarker + " PDF 密码不正确，请重新输入 / Incorrect PDF password, please try again";

class PdfText : public ::testing::Test {
 protected:
  void SetUp() override {
    set_pdf_helper_path(kHelper);
    // The process id keeps parallel test processes apart. Tests in one process share the name,
    // which works because TearDown removes the folder each time.
    dir_ = fs::temp_directory_path() / ("pv-pdf-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    set_pdf_helper_path(kHelper);
    fs::remove_all(dir_);
  }
  // A stand-in for the helper, to drive the outcomes the real library rarely produces.
  void fake_helper(const std::string& body) {
    const fs::path p = dir_ / "fake-helper";
    // The stream is a temporary, so the file is closed at the end of this statement. Linux refuses
    // to execute a file that is still open for writing.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    ::chmod(p.c_str(), 0700);
    set_pdf_helper_path(p.string());
  }
  // The last argument is the time limit in seconds.
  static CoreResult<std::string> pdf(const Bytes& b, std::optional<std::string> pw = std::nullopt, std::uint64_t t = 15) {
    return extract_pdf_text(b, pw, t);
  }
  fs::path dir_;
};

std::string run_pdftotext(const std::string& path) { return peer_output("pdftotext '" + path + "' - 2>/dev/null"); }

// pdftotext marks page ends with a form feed, while the extractor separates pages with a blank
// line, so "a\fb" becomes "a\n\nb" before comparison.
std::string with_ff_as_breaks(std::string s) {
  std::string out;
  for (const char c : s) out += c == '\f' ? std::string("\n\n") : std::string(1, c);
  return out;
}

}  // namespace

TEST_F(PdfText, TextLayerMatchesPdftotext) {
  const auto doc = extract_document_text("word.pdf", read_fixture("word.pdf"), {});
  // There are two layers: doc must hold a result before *doc can be asked whether extraction
  // succeeded.
  ASSERT_TRUE(doc && *doc) << (doc && !*doc ? (*doc).error().message : "");
  EXPECT_NE((*doc)->text.find("Hello world, this is the first paragraph."), std::string::npos);
  EXPECT_EQ((*doc)->extraction_note, "PDF 文本层（支持输入密码解密；不含图片与版式；扫描件需先做 OCR） / PDF text layer "
                                     "(supports password decryption; scans require OCR first)");
  const std::string peer = run_pdftotext(std::string(PARAVONIX_TEST_DATA) + "/documents/word.pdf");
  // Empty output counts as a missing tool. The skip comes after the fixed checks, so those still
  // run without pdftotext.
  if (peer.empty()) GTEST_SKIP() << "pdftotext not available";
  EXPECT_EQ((*doc)->text, normalize_extracted_text(with_ff_as_breaks(peer)));
}

TEST_F(PdfText, PasswordsAndScans) {
  const Bytes secret = read_fixture("word_enc_secret.pdf"), empty = read_fixture("word_enc_empty.pdf");
  EXPECT_EQ(error_of(pdf(secret)), CoreError::parse(kEncrypted));
  // An empty password is treated like none and asks for one; a wrong one gets the other message. A
  // file encrypted with an empty password opens without asking.
  EXPECT_EQ(error_of(pdf(secret, "")), CoreError::parse(kEncrypted));
  EXPECT_EQ(error_of(pdf(secret, "wrong")), CoreError::parse(kWrongPassword));
  auto opened = pdf(secret, "secret");
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_NE(opened->find("Quarterly Report"), std::string::npos);
  auto noPassword = pdf(empty);
  ASSERT_TRUE(noPassword) << noPassword.error().message;
  EXPECT_NE(noPassword->find("Quarterly Report"), std::string::npos);

  EXPECT_EQ(error_of(pdf(read_fixture("scan.pdf"))),
            CoreError::parse("PDF 中没有可提取的文本层，可能是扫描件。请改用十六进制对比，或先做 OCR / 另存为 DOCX。 / "
                             "This PDF has no extractable text layer (it may be a scan)."));
}

TEST_F(PdfText, SizeAndHeaderWindow) {
  // Exactly 64 MiB, or 67108864 bytes, passes the size check and fails just for lack of a header.
  // One byte more gives the size error instead, so size is tested before the header.
  Bytes big(64u << 20, ' ');
  EXPECT_EQ(error_of(pdf(big)), CoreError::parse("不是有效的 PDF / Not a valid PDF"));  // size accepted
  big.push_back(' ');
  EXPECT_EQ(error_of(pdf(big)), CoreError::too_large("PDF 超过 64MB 正文提取安全上限，请改用十六进制对比 / "
                                                     "PDF exceeds 64MB extraction limit; use Hex Compare"));
  const Bytes real = read_fixture("word.pdf");
  // The five bytes "%PDF-" must lie within the first 1024: after 1019 junk bytes they end at 1024,
  // after the 1020 used below they end at 1025 and the file is refused.
  for (std::size_t junk : {200u, 1019u}) {
    Bytes b(junk, 'j');
    b.insert(b.end(), real.begin(), real.end());
    auto r = pdf(b);
    ASSERT_TRUE(r) << junk << ": " << r.error().message;
    EXPECT_NE(r->find("Quarterly Report"), std::string::npos);
  }
  // The header is intact, so the data gets as far as the helper, whose own reason is then placed
  // inside the message.
  const Bytes truncated(real.begin(), real.begin() + 3000);
  EXPECT_EQ(error_of(pdf(truncated)),
            CoreError::parse("无法从 PDF 提取文本层（可能是扫描件或无文本）: failed to load the PDF document / "
                             "Could not extract a PDF text layer (it may be a scan)"));
  Bytes late(1020, 'j');
  late.insert(late.end(), real.begin(), real.end());
  EXPECT_EQ(error_of(pdf(late)), CoreError::parse("不是有效的 PDF / Not a valid PDF"));
}

TEST_F(PdfText, PasswordTravelsOnStdinOnly) {
  const std::string d = dir_.string();
  // The script saves its input, arguments and environment for inspection, then replies with T and
  // two pages split by a form feed.
  fake_helper("cat > '" + d + "/stdin'; echo \"$# $*\" > '" + d + "/args'; env > '" + d + "/env'; printf 'Tpage one\\fpage two'");
  Bytes b = to_bytes("junk%PDF-1.7 body");
  auto r = pdf(b, "hunter2");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "page one\n\npage two");
  std::ifstream in(dir_ / "stdin", std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The header line carries the password length, 7 for "hunter2", and the offset of "%PDF", 4
  // after "junk". The password and the unmodified document follow with no separator between them.
  EXPECT_EQ(got, "PVPDF1 7 4\nhunter2junk%PDF-1.7 body");
  std::ifstream args(dir_ / "args"), env(dir_ / "env");
  // The extra parentheses keep these from being parsed as function declarations.
  std::string a((std::istreambuf_iterator<char>(args)), {}), e((std::istreambuf_iterator<char>(env)), {});
  EXPECT_EQ(a, "0 \n");
  EXPECT_EQ(e.find("hunter2"), std::string::npos);
}

TEST_F(PdfText, HelperOutcomesMapToTheirMessages) {
  const Bytes b = to_bytes("%PDF-1.4 x");
  // Every script drains its input first, so the document is fully delivered before the helper
  // ends. Death by signal, a silent exit, an E reply and a T reply with nothing but blanks and
  // form feeds each have their own message. An E reply that mentions encryption asks for a
  // password, even though one was supplied here.
  const std::pair<std::string, CoreError> cases[] = {
      {"cat >/dev/null; kill -SEGV $$",
       CoreError::parse("PDF 使用了当前引擎尚未支持的编码（例如部分中文预定义 CMap）。请另存为 DOCX，或改用十六进制对比。 / "
                        "This PDF encoding is not supported yet. Save as DOCX or open Hex Compare.")},
      {"cat >/dev/null; exit 0", CoreError::parse("PDF 解析工作线程意外中止 / PDF worker terminated unexpectedly")},
      {"cat >/dev/null; printf 'Ebroken xref'",
       CoreError::parse("无法从 PDF 提取文本层（可能是扫描件或无文本）: broken xref / Could not extract a PDF text layer "
                        "(it may be a scan)")},
      {"cat >/dev/null; printf 'EFile is Encrypted'", CoreError::parse(kEncrypted)},
      {"cat >/dev/null; printf 'T \\f\\f \\n'",
       CoreError::parse("PDF 中没有可提取的文本层，可能是扫描件。请改用十六进制对比，或先做 OCR / 另存为 DOCX。 / "
                        "This PDF has no extractable text layer (it may be a scan).")},
  };
  for (const auto& [script, want] : cases) {
    fake_helper(script);
    EXPECT_EQ(error_of(pdf(b, "pw")), want) << script;
  }
  set_pdf_helper_path((dir_ / "missing-helper").string());
  EXPECT_EQ(error_of(pdf(b)), CoreError::internal("无法启动 PDF 解析线程 / Failed to spawn PDF worker: No such file or directory"));
}

// A few-megabyte PDF whose one content stream inflates to a single 1.2 GB string literal.
Bytes string_bomb_pdf() {
  std::string stream;
  z_stream z{};
  deflateInit(&z, Z_BEST_SPEED);
  std::string out(1 << 20, '\0');
  // Compresses one piece and appends the output. A completely filled buffer means that deflate may
  // hold more, so the loop repeats until some space is left over.
  auto feed = [&](const std::string& in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    do {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      stream.append(out.data(), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed("BT /F1 12 Tf 10 10 Td (", Z_NO_FLUSH);
  const std::string run(1 << 20, 'A');
  // 1200 runs of 1 MiB make 1258291200 bytes, fed piecewise so that the test itself does not hold
  // them all.
  for (int i = 0; i < 1200; ++i) feed(run, Z_NO_FLUSH);
  feed(") Tj ET\n", Z_FINISH);
  deflateEnd(&z);
  const std::string objects[] = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(stream.size()) + " /Filter /FlateDecode >>\nstream\n" + stream + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < std::size(objects); ++i) {
    // The offset is taken before the object is appended, because the cross-reference table stores
    // where each object begins. Object numbers are i + 1, matching references such as "4 0 R".
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 6\n0000000000 65535 f \n";
  // Each entry must be exactly 20 bytes: ten digits, then ten more characters including the space
  // before the newline. With the free entry 0 there are six, as the table header and /Size state.
  for (std::size_t o : offsets) pdf += fmt::format("{:010d} 00000 n \n", o);
  pdf += "trailer\n<< /Size 6 /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return to_bytes(pdf);
}

TEST_F(PdfText, AddressSpaceLimitEndsAMemoryBombLikeACrash) {
  const Bytes bomb = string_bomb_pdf();
  // Keeps the input far below the 64 MB limit, so the failure comes from inflating it and not from
  // its size.
  ASSERT_LT(bomb.size(), 8u << 20);
  // Without the limit the helper grows past 2 GB until the time limit; with it, allocation fails early.
  EXPECT_EQ(error_of(pdf(bomb, std::nullopt, 60)),
            CoreError::parse("PDF 使用了当前引擎尚未支持的编码（例如部分中文预定义 CMap）。请另存为 DOCX，或改用十六进制对比。 / "
                             "This PDF encoding is not supported yet. Save as DOCX or open Hex Compare."));
}

TEST_F(PdfText, TimeLimitKillsTheHelperAndFreesItsSlot) {
  // exec turns the shell into sleep, so killing the helper ends the sleeper too instead of leaving
  // a child that holds the output pipe.
  fake_helper("cat >/dev/null; exec sleep 30");
  const Bytes b = to_bytes("%PDF-1.4 x");
  const auto t0 = std::chrono::steady_clock::now();
  // A limit of 0 is raised to one second, as the message shows. The 5 second bound below proves
  // that the 30 second sleep was cut short.
  EXPECT_EQ(error_of(pdf(b, std::nullopt, 0)),
            CoreError::parse("PDF 解析超时（超过 1 秒，文件可能构造畸形或过于复杂）。请另存为 DOCX 或改用十六进制对比 / "
                             "PDF extraction timed out after 1s (malformed or overly complex PDF). Save as DOCX or use Hex Compare."));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));

  // Four slow extractions hold the four slots; a fifth is refused at once.
  std::vector<std::future<CoreResult<std::string>>> running;
  // launch::async forces real threads, since deferred calls would not start before get(). The
  // captured b outlives the futures.
  for (int i = 0; i < 4; ++i) running.push_back(std::async(std::launch::async, [&] { return pdf(b, std::nullopt, 3); }));
  // Gives all four time to take their slots, while their 3 second limit leaves about two seconds
  // in which the fifth call must be refused.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_EQ(error_of(pdf(b, std::nullopt, 3)),
            CoreError::parse("当前有过多 PDF 正在后台解析，请稍后重试 / Too many PDF extractions in progress; please retry shortly"));
  // Separates an immediate refusal from waiting for a slot to become free.
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(500));
  // get() waits for each timeout, so the slots are free and no extraction is using the script when
  // it is replaced next.
  for (auto& f : running) EXPECT_FALSE(f.get());
  fake_helper("cat >/dev/null; printf 'Tback'");
  EXPECT_EQ(*pdf(b), "back");
}
