/*
 * Exercises the desktop shell's helpers and commands with GoogleTest: asset lookup, dialog titles,
 * clipboard, path reveal, permissions, file drops, packed replies and kept texts. Pure functions
 * are called directly with small tables of inputs, while dialog and clipboard commands go through
 * a command table as JSON and end in an in-memory desktop. That fake is installed through a
 * process-wide setter, so the fixture installs it before a test body runs and clears it
 * afterwards. The packed-reply test brings its own decoder, so the format is checked against zlib
 * rather than against the packer's own code.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "commands/registry.hpp"
#include "commands/shell_commands.hpp"
#include "shell/desktop_services.hpp"
#include "shell/drop_payload.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/kept_texts.hpp"
#include "shell/packed_reply.hpp"
#include "shell/permission_policy.hpp"
#include "paravonix/platform/base64.hpp"

namespace pa = paravonix::app;
namespace fs = std::filesystem;
namespace msg = paravonix::app::shell_messages;

namespace {

// The output buffer starts at the worst-case size. The encoder reads n as the capacity and
// overwrites it with the compressed length, so the resize cuts the unused tail.
std::string brotli(const std::string& s) {
  std::string out(BrotliEncoderMaxCompressedSize(s.size()) + 16, '\0');
  std::size_t n = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                        reinterpret_cast<const std::uint8_t*>(s.data()), &n, reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(n);
  return out;
}

// Builds asset rows whose data pointers lead into the strings of packed, so the table must outlive
// any use of its rows. A copied Table would have rows still pointing at the source's strings.
struct Table {
  std::vector<std::string> packed;
  std::vector<pa::EmbeddedAsset> rows;
  Table(std::vector<std::pair<const char*, std::string>> files) {
    packed.reserve(files.size());
    for (auto& [p, raw] : files) packed.push_back(brotli(raw));
    // Rows are built only once packed is complete. Short strings hold their bytes inside the
    // string object, so a vector that grew after data() was taken would leave the pointer
    // dangling.
    for (std::size_t i = 0; i < files.size(); ++i)
      rows.push_back({files[i].first, pa::mime_for_path(files[i].first),
                      reinterpret_cast<const std::uint8_t*>(packed[i].data()), packed[i].size(), files[i].second.size()});
  }
};

}  // namespace

TEST(ShellAssets, LookupFallsBackToIndexAsHtml) {
  Table t({{"/assets/index-abcd1234.js", "console.log(1)"}, {"/docs/index.html", "<p>docs</p>"},
           {"/index.html", "<!doctype html><div id=app></div>"}, {"/page.html", "page"}});
  // The html flag follows the row that is served, not the request: the absent TextCompareView
  // script is answered with /index.html and therefore counts as HTML. Extensionless requests find
  // either a sibling .html file, as /page does, or a folder's index, as /docs does.
  const struct {
    const char* request;
    const char* row;
    bool html;
  } cases[] = {{"/", "/index.html", true},
               {"", "/index.html", true},
               {"/assets/index-abcd1234.js", "/assets/index-abcd1234.js", false},
               {"/page", "/page.html", true},
               {"/docs", "/docs/index.html", true},
               {"/assets/TextCompareView-deadbeef.js", "/index.html", true}};
  for (const auto& c : cases) {
    auto s = pa::resolve_asset(t.rows, c.request);
    // ASSERT ends the test here on a null asset, since the next checks dereference it.
    ASSERT_NE(s.asset, nullptr) << c.request;
    EXPECT_STREQ(s.asset->path, c.row) << c.request;
    EXPECT_EQ(s.html, c.html) << c.request;
  }
  EXPECT_EQ(*pa::decompress_asset(*pa::find_asset(t.rows, "/assets/index-abcd1234.js")), "console.log(1)");
  EXPECT_STREQ(pa::find_asset(t.rows, "/assets/index-abcd1234.js")->mime, "text/javascript");
  // With no /index.html row there is nothing left to fall back to, so an unknown path gives a null
  // asset.
  Table no_index(std::vector<std::pair<const char*, std::string>>{{"/a.js", "x"}});
  EXPECT_EQ(pa::resolve_asset(no_index.rows, "/missing").asset, nullptr);
}

TEST(ShellAssets, PolicyTextAndOrigin) {
  const std::string& csp = pa::content_security_policy();
  // Only the start and the end of the policy are pinned, so directives between connect-src and
  // object-src can change without touching this test.
  EXPECT_TRUE(csp.starts_with("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src "
                              "'self' data: blob:; font-src 'self' data:; connect-src 'self' ipc:"));
  EXPECT_TRUE(csp.ends_with("object-src 'none'; base-uri 'none'; frame-ancestors 'none'"));
  EXPECT_TRUE(pa::is_app_origin_url("paravonix://app", pa::kAppOrigin));
  EXPECT_TRUE(pa::is_app_origin_url("PARAVONIX://APP/index.html", pa::kAppOrigin));
  EXPECT_FALSE(pa::is_app_origin_url("paravonix://application/index.html", pa::kAppOrigin));
  EXPECT_FALSE(pa::is_app_origin_url("https://app/index.html", pa::kAppOrigin));
}

// Missing, empty and blank titles become the bare product name. Others are trimmed and prefixed,
// unless they already contain the name in Latin or Chinese form. That search is case-sensitive,
// which is why "paravonix export" still gets the prefix.
TEST(ShellDialogs, TitleRule) {
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases{
      {std::nullopt, "Paravonix"},
      {"", "Paravonix"},
      {"   ", "Paravonix"},
      {"  Open Left  ", "Paravonix — Open Left"},
      {" 导出 Paravonix 报告 ", "导出 Paravonix 报告"},
      {"霁岚比对 - 选择", "霁岚比对 - 选择"},
      {"paravonix export", "Paravonix — paravonix export"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(pa::dialog_title(in), out);
}

namespace {
// Records what the commands ask for and plays back scripted results. The clipboard text lives here
// rather than in a connection, so it survives when a command drops one connection and opens
// another.
struct FakeServices : pa::DesktopServices {
  pa::FileDialogRequest last;
  // An empty optional means no path was chosen, and the command turns it into JSON null.
  std::optional<std::string> answer;
  bool drop = false;
  // Clipboard script: failures to hand out on successive operations.
  std::vector<std::optional<pa::ClipboardError>> reads, writes;
  // Counts connections handed out, which is how the tests tell a reused cached connection from a
  // new one.
  int opened = 0;
  std::string stored;
  void show_file_dialog(pa::FileDialogRequest r, std::function<void(std::optional<std::string>)> done) override {
    last = r;
    if (drop) return;  // the callback is dropped unanswered
    // The answer arrives on another thread. The lambda holds copies of the callback and the
    // answer, so a later change to the fake cannot affect a reply already under way.
    std::thread([done, a = answer] { done(a); }).detach();
  }
  // Keeps a non-owning pointer to the fake, which must therefore outlive any use of the
  // connection. The fixture declares fake before state, so a connection cached in state is
  // destroyed first.
  struct Conn : pa::ClipboardConnection {
    FakeServices* f;
    explicit Conn(FakeServices* s) : f(s) {}
    std::expected<std::string, pa::ClipboardError> read_text() override {
      // One script entry is used up per operation. An entry holding an error fails that operation,
      // while an empty entry or an exhausted script lets it succeed.
      if (!f->reads.empty()) {
        auto e = f->reads.front();
        f->reads.erase(f->reads.begin());
        if (e) return std::unexpected(*e);
      }
      return f->stored;
    }
    std::expected<void, pa::ClipboardError> write_text(const std::string& t) override {
      if (!f->writes.empty()) {
        auto e = f->writes.front();
        f->writes.erase(f->writes.begin());
        // A scripted failure returns before stored is assigned, so the earlier text stays on the
        // fake clipboard.
        if (e) return std::unexpected(*e);
      }
      f->stored = t;
      return {};
    }
  };
  std::expected<std::unique_ptr<pa::ClipboardConnection>, pa::ClipboardError> open_clipboard() override {
    ++opened;
    return std::make_unique<Conn>(this);
  }
};

struct ShellCmd : ::testing::Test {
  std::shared_ptr<FakeServices> fake = std::make_shared<FakeServices>();
  pa::AppState state;
  pa::CommandTable table;
  void SetUp() override {
    pa::set_desktop_services(fake);
    pa::register_shell_commands(table);
    // The provider returns the address of the fixture's own state, so the table must not be called
    // after the fixture is gone.
    table.set_state_provider([this] { return &state; });
    // A new slot for each test keeps a cached connection from carrying over and upsetting the
    // opened counts.
    state.clipboard = std::make_shared<pa::ClipboardSlot>();
  }
  // The services pointer is global, so leaving it set would let later tests reach this fake.
  void TearDown() override { pa::set_desktop_services(nullptr); }
};
}  // namespace

TEST_F(ShellCmd, DialogRequestsAndAnswers) {
  fake->answer = "/home/u/out.html";
  auto r = table.call_json("save_file_dialog_cmd", R"({"title":"Export","defaultName":" x.html","filterName":"HTML","extensions":["html","htm"]})");
  EXPECT_EQ(r.text, "\"/home/u/out.html\"");
  EXPECT_EQ(fake->last.kind, pa::FileDialogKind::saveFile);
  EXPECT_EQ(fake->last.title, "Paravonix — Export");
  // The default name keeps its leading space: trimming applies to the title only.
  EXPECT_EQ(fake->last.defaultName, " x.html");
  EXPECT_EQ(fake->last.extensions, (std::vector<std::string>{"html", "htm"}));

  // A filter needs both a name and at least one extension.
  table.call_json("pick_file_cmd", R"({"filterName":"Text","extensions":[]})");
  EXPECT_FALSE(fake->last.filterName);
  table.call_json("pick_file_cmd", R"({"extensions":["a","b"]})");
  EXPECT_FALSE(fake->last.filterName);

  fake->answer.reset();
  EXPECT_EQ(table.call_json("pick_folder_cmd", "{}").text, "null");
  EXPECT_EQ(fake->last.kind, pa::FileDialogKind::pickFolder);

  // The fake now returns without calling done, so the last copy of the callback is destroyed. The
  // command must report that as an error instead of waiting forever.
  fake->drop = true;
  auto closed = table.call_json("pick_file_cmd", "{}");
  EXPECT_FALSE(closed.ok);
  EXPECT_EQ(closed.text, "channel closed");
  EXPECT_EQ(table.find("pick_file_cmd")->mode, pa::CommandMode::task);
}

TEST_F(ShellCmd, ClipboardRetriesOnceAndKeepsTheCache) {
  using K = pa::ClipboardErrorKind;
  EXPECT_TRUE(table.call_json("write_clipboard_text_cmd", R"({"text":"你好"})").ok);
  EXPECT_EQ(table.call_json("read_clipboard_text_cmd", "{}").text, "\"你好\"");
  EXPECT_EQ(fake->opened, 1);

  fake->reads = {pa::ClipboardError{K::contentNotAvailable, {}}};
  // A clipboard without text reads as an empty string, not an error, and the connection stays in
  // use.
  EXPECT_EQ(table.call_json("read_clipboard_text_cmd", "{}").text, "\"\"");
  EXPECT_EQ(fake->opened, 1);

  // Held by another program once: the second connection succeeds and stays cached.
  fake->writes = {pa::ClipboardError{K::clipboardOccupied, {}}};
  EXPECT_TRUE(table.call_json("write_clipboard_text_cmd", R"({"text":"b"})").ok);
  EXPECT_EQ(fake->opened, 2);
  EXPECT_EQ(table.call_json("read_clipboard_text_cmd", "{}").text, "\"b\"");
  EXPECT_EQ(fake->opened, 2);

  // Two failures are needed to make the command fail: one for the cached connection and one for
  // its replacement. Only one more is opened, so the count goes from 2 to 3.
  fake->reads = {pa::ClipboardError{K::clipboardOccupied, {}}, pa::ClipboardError{K::clipboardOccupied, {}}};
  auto r = table.call_json("read_clipboard_text_cmd", "{}");
  EXPECT_EQ(r.text, "The native clipboard is not accessible due to being held by another party.");
  EXPECT_EQ(fake->opened, 3);

  fake->writes = {pa::ClipboardError{K::unknown, "Could not place the specified text to the clipboard"},
                  pa::ClipboardError{K::unknown, "Could not place the specified text to the clipboard"}};
  r = table.call_json("write_clipboard_text_cmd", R"({"text":"c"})");
  EXPECT_EQ(r.text, "Unknown error while interacting with the clipboard: Could not place the specified text to the clipboard");
  // The failed write left the cache empty: the next command opens a fresh connection.
  table.call_json("read_clipboard_text_cmd", "{}");
  EXPECT_EQ(fake->opened, 5);

  // Without desktop services there is nothing to open, and the read reports an unsupported
  // clipboard. It is called directly with a state whose slot the fixture did not fill.
  pa::set_desktop_services(nullptr);
  pa::AppState bare;
  EXPECT_EQ(pa::read_clipboard_text(bare).error(),
            "The selected clipboard is not supported with the current system configuration.");
}

TEST(ShellReveal, PathChecks) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("pv-reveal-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "ok.txt") << "x";
  // The bytes C2 85 are the UTF-8 form of U+0085, a control character above the ASCII range, so a
  // check of single bytes below 0x20 would miss it.
  std::ofstream(dir / "bad\xC2\x85name") << "x";
  std::ofstream(dir / "q\"uote") << "x";

  // One pair of quotes around the whole path is removed before the lookup, unlike a quote inside
  // the name, which is refused below.
  auto ok = pa::check_reveal_path("\"" + (dir / "ok.txt").string() + "\"");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(ok->is_file);
  // Compared with the canonical form because the temporary directory may itself be reached through
  // a symbolic link.
  EXPECT_EQ(ok->path, fs::canonical(dir / "ok.txt").string());
  auto folder = pa::check_reveal_path(dir.string() + "/");
  ASSERT_TRUE(folder);
  EXPECT_FALSE(folder->is_file);

  // This name also contains a quote, yet the error is the missing path: existence is checked
  // before characters. The two names below exist on disk and so reach the character check.
  EXPECT_EQ(pa::check_reveal_path((dir / "missing\"x").string()).error(),
            std::string(msg::kPathMissing) + (dir / "missing\"x").string());
  EXPECT_EQ(pa::check_reveal_path((dir / "bad\xC2\x85name").string()).error(), msg::kPathChars);
  EXPECT_EQ(pa::check_reveal_path((dir / "q\"uote").string()).error(), msg::kPathChars);
  fs::remove_all(dir);
}

TEST(ShellPermissions, OnlyClipboardReadFromOurPages) {
  using K = pa::PermissionKind;
  EXPECT_TRUE(pa::permission_allowed(K::clipboardRead, "paravonix://app/index.html"));
  EXPECT_TRUE(pa::permission_allowed(K::clipboardRead, "PARAVONIX://App/"));
  EXPECT_FALSE(pa::permission_allowed(K::clipboardRead, "paravonix://apps/index.html"));
  EXPECT_FALSE(pa::permission_allowed(K::clipboardRead, "https://example.com/"));
  EXPECT_FALSE(pa::permission_allowed(K::clipboardRead, ""));
  // The right origin is not enough on its own; the kind of permission must match as well.
  EXPECT_FALSE(pa::permission_allowed(K::other, "paravonix://app/index.html"));
}

TEST(ShellDrop, UriListBecomesLocalPaths) {
  // Percent escapes are decoded to bytes: %20 is a space, %E4%B8%AD the three UTF-8 bytes of one
  // character, %22 a quote. The https entry is left out and the order of the rest is kept.
  auto paths = pa::paths_from_uris({"file:///tmp/a%20b.txt", "https://example.com/x", "file:///tmp/%E4%B8%AD%22q.txt"});
  EXPECT_EQ(paths, (std::vector<std::string>{"/tmp/a b.txt", "/tmp/中\"q.txt"}));
  EXPECT_EQ(pa::drop_payload_json(paths, 5, 7), R"({"paths":["/tmp/a b.txt","/tmp/中\"q.txt"],"position":{"x":5,"y":7}})");
}

// A packed answer unpacks, piece by piece in order, to the text itself; the page reads it the same way.
TEST(ShellPackedReply, UnpacksToTheText) {
  auto unpack = [](const std::string& packed) {
    EXPECT_EQ(packed.substr(0, 1), "~");
    std::string text;
    std::size_t at = 1;
    // The bound includes packed.size(), so a bare "~" still enters the loop and fails to inflate.
    // Even an empty text must therefore carry one gzip piece.
    while (at <= packed.size()) {
      std::size_t end = packed.find(',', at);
      if (end == std::string::npos) end = packed.size();
      auto gz = paravonix::platform::decode_base64_strict(std::string_view(packed).substr(at, end - at));
      EXPECT_TRUE(gz.has_value());
      if (!gz) return std::string();
      z_stream zs{};
      // 15 selects the largest window, and adding 16 makes zlib accept only a gzip header and
      // trailer.
      EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
      zs.next_in = reinterpret_cast<Bytef*>(gz->data());
      zs.avail_in = static_cast<uInt>(gz->size());
      char buf[65536];
      int rc = Z_OK;
      // Inflates 64 KiB at a time. Z_OK means more is to come; a truncated piece ends the loop
      // with an error code, which the check for Z_STREAM_END catches.
      while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        text.append(buf, sizeof buf - zs.avail_out);
      }
      EXPECT_EQ(rc, Z_STREAM_END);
      inflateEnd(&zs);
      at = end + 1;
    }
    return text;
  };
  std::string big;
  // Stops once the text is at least 12345 bytes past two full pieces, so it reaches into a third.
  for (int i = 0; big.size() < 2 * pa::kPackedReplyPieceBytes + 12345; ++i)
    big += "{\"relPath\":\"folder-" + std::to_string(i) + "\",\"name\":\"名前 ü\",\"size\":" + std::to_string(i * 7) + "},";
  // The one-byte NUL text shows that length, not a terminator, decides where a text ends.
  for (const std::string& text : {std::string(), std::string("{\"ok\":true,\"value\":null}"), std::string(1, '\0'), big}) {
    const std::string packed = pa::pack_reply(text);
    EXPECT_EQ(unpack(packed), text) << text.size();
  }
  // Pieces: one per started piece size, so a large answer inflates in parallel in the page.
  const std::string packed = pa::pack_reply(big);
  // Three pieces have two separators, and base64 never contains a comma, so the count is exact.
  EXPECT_EQ(std::count(packed.begin(), packed.end(), ','), 2);
  // From parts laid end to end, pieces that straddle them included: the same text.
  const std::string head = "{\"ok\":true,\"value\":", tail = ",\"kept\":{\"content\":3}}";
  // With P as the piece size, head is 19 bytes and middle P - 5, so the first middle ends at P +
  // 14 and crosses the first boundary. The second one ends at 2P + 9 and crosses the next.
  const std::string_view middle = std::string_view(big).substr(0, pa::kPackedReplyPieceBytes - 5);
  for (const auto& parts : {std::vector<std::string_view>{head, big, tail}, std::vector<std::string_view>{head, middle, "", middle, tail},
                            std::vector<std::string_view>{}, std::vector<std::string_view>{"", ""}}) {
    std::string joined;
    for (auto p : parts) joined += p;
    EXPECT_EQ(unpack(pa::pack_reply(std::span<const std::string_view>(parts))), joined) << parts.size();
  }
}

// Texts the window handed to the page come back by number: a read's large text is kept, found again with its
// escapes undone, and put back into the arguments; an unknown number makes the page send the text itself.
TEST(ShellKeptTexts, KeptReadComesBackIntoArguments) {
  namespace pj = paravonix::core::json;
  // Room for three texts and, with M as the minimum length, 5M bytes in total.
  pa::KeptTexts kept(3, 5 * pa::kKeptTextMinBytes);
  // The quote and the newline are escaped in the answer, so the kept text matches only if it was
  // unescaped first.
  const std::string text = std::string(pa::kKeptTextMinBytes, 'a') + "\"é\n";
  std::string answer = "{\"path\":\"/x\",\"content\":";
  pj::append_quoted(answer, text);
  answer += "}";
  const std::string ref = pa::keep_answer_text(kept, "read_text_file_cmd", answer);
  ASSERT_FALSE(ref.empty());
  const auto refs = pj::parse(ref);
  ASSERT_TRUE(refs && refs->contains("content"));
  const std::uint64_t id = (*refs)["content"].get<std::uint64_t>();
  ASSERT_TRUE(kept.find(id) != nullptr);
  EXPECT_TRUE(*kept.find(id) == text);
  // Other answers, and short texts, are not kept.
  EXPECT_EQ(pa::keep_answer_text(kept, "diff_texts_cmd", answer), "");
  EXPECT_EQ(pa::keep_answer_text(kept, "read_text_file_cmd", "{\"content\":\"short\"}"), "");

  pj::Value args = pj::parse(R"({"left":null,"right":"own","options":{"ignoreCase":true}})").value();
  // Only the argument named in the references is replaced; right and options keep the values the
  // page sent.
  ASSERT_TRUE(pa::restore_kept_args(args, pj::parse("{\"left\":" + std::to_string(id) + "}").value(), kept));
  EXPECT_TRUE(args["left"] == text);
  EXPECT_EQ(args["right"], "own");
  EXPECT_TRUE(args["options"]["ignoreCase"].get<bool>());
  // Refused in turn: a number that was never handed out, a number given as a string, and a value
  // that is not an object.
  for (const char* bad : {R"({"left":999})", R"({"left":"1"})", "[]"})
    EXPECT_FALSE(pa::restore_kept_args(args, pj::parse(bad).value(), kept)) << bad;

  // The oldest go first, by count and by bytes; too short or too long is not kept at all.
  EXPECT_FALSE(kept.keep("short"));
  EXPECT_FALSE(kept.keep(std::string(6 * pa::kKeptTextMinBytes, 'b')));
  std::vector<std::uint64_t> ids;
  // Together with the first text these hold 4M + 4 bytes, within the 5M limit, so it is the count
  // of four that pushes the first one out.
  for (int i = 0; i < 3; ++i) ids.push_back(*kept.keep(std::string(pa::kKeptTextMinBytes, char('c' + i))));
  EXPECT_TRUE(kept.find(id) == nullptr);
  for (auto i : ids) EXPECT_TRUE(kept.find(i) != nullptr);
  // Adding 4M to the 3M held makes 7M. Dropping the two oldest brings it to exactly 5M, which is
  // still allowed, so ids[2] stays.
  ids.push_back(*kept.keep(std::string(4 * pa::kKeptTextMinBytes, 'z')));
  EXPECT_TRUE(kept.find(ids[0]) == nullptr);
  EXPECT_TRUE(kept.find(ids[1]) == nullptr);
  EXPECT_TRUE(kept.find(ids[2]) != nullptr);
  EXPECT_TRUE(kept.find(ids[3]) != nullptr);
}

// A call that names earlier calls waits while one is unanswered, starts once all kept a text, and is told to
// send its texts itself when one is unknown, failed or kept nothing.
TEST(ShellNamedCalls, LaterCallTakesEarlierCallsTexts) {
  namespace pj = paravonix::core::json;
  using State = pa::NamedCalls::State;
  pa::NamedCalls calls;
  // Maps argument names to the names of earlier calls; refs_for turns it into a map from argument
  // names to kept-text numbers.
  const pj::Value after = pj::parse(R"({"left":"a","right":"b"})").value();
  pj::Value refs;
  EXPECT_EQ(calls.refs_for(after, refs), State::missing);
  calls.started("a");
  calls.started("b");
  EXPECT_EQ(calls.refs_for(after, refs), State::pending);
  calls.finished("a", 7);
  EXPECT_EQ(calls.refs_for(after, refs), State::pending);
  calls.finished("b", 9);
  ASSERT_EQ(calls.refs_for(after, refs), State::ready);
  EXPECT_EQ(refs, pj::parse(R"({"left":7,"right":9})").value());
  // Answered once: a second answer under the name changes nothing; a new call under it starts over.
  calls.finished("b", 11);
  // Called only to refresh refs; the next line checks that the number is still 9 and not 11.
  calls.refs_for(after, refs);
  EXPECT_EQ(refs["right"], 9);
  calls.started("b");
  EXPECT_EQ(calls.refs_for(after, refs), State::pending);
  // No number means the call ended without a kept text, so waiting longer would not help.
  calls.finished("b", std::nullopt);
  EXPECT_EQ(calls.refs_for(after, refs), State::missing);
  // The last case names "a", which did keep a text, but one unknown name is enough to make the
  // whole request missing.
  for (const char* bad : {"{}", "[]", R"({"left":1})", R"({"left":"a","right":"zz"})"})
    EXPECT_EQ(calls.refs_for(pj::parse(bad).value(), refs), State::missing) << bad;
  // Only the newest 64 names are known.
  for (int i = 0; i < 64; ++i) calls.started("n" + std::to_string(i));
  // The 64 new names n0 to n63 push out "a" although it had finished, while n0, the oldest of
  // them, is still known.
  EXPECT_EQ(calls.refs_for(pj::parse(R"({"left":"a"})").value(), refs), State::missing);
  EXPECT_EQ(calls.refs_for(pj::parse(R"({"left":"n0"})").value(), refs), State::pending);
}
