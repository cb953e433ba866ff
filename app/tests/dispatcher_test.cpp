/*
 * Exercises the command table that turns a command name and a JSON argument text into a call of a
 * C++ function and its reply into text. The fixture registers small commands covering argument
 * types, shared state, errors and exceptions; the tests call them through call, call_json,
 * call_json_owned and dispatch and compare the exact replies. Further tests build their own tables
 * to check that tasks run side by side and that writes are refused once the end has begun. The
 * last group runs the paravonix-invoke program through a shell and checks its output, its exit
 * status, its stored data and how much input it reads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "paravonix/app/command_table.hpp"

namespace pj = paravonix::core::json;
using namespace paravonix::app;

namespace dispatcher_test {
PARAVONIX_ENUM(Kind, folderCompare, textCompare);
// Both fields are def, so a missing one keeps its initial value here: {"n":9} gives flag false and
// n 9.
struct Opts {
  bool flag = false;
  std::uint32_t n = 3;
};
PARAVONIX_RECORD(Opts, PV_FIELD(flag, pj::def), PV_FIELD(n, pj::def));
// Carries one field for each kind of argument the tests send. It goes back as the reply, so the
// JSON shows what the command body received; an empty optional is written as null.
struct Echo {
  std::string text;
  std::optional<std::string> maybe;
  std::uint8_t tolerance = 0;
  Kind kind = Kind::folderCompare;
  std::optional<Opts> opts;
  std::vector<std::string> list;
};
PARAVONIX_RECORD(Echo, PV_FIELD(text, pj::req), PV_FIELD(maybe, pj::opt), PV_FIELD(tolerance, pj::req),
                 PV_FIELD(kind, pj::req), PV_FIELD(opts, pj::opt), PV_FIELD(list, pj::req));
}  // namespace dispatcher_test
using dispatcher_test::Echo;
using dispatcher_test::Kind;
using dispatcher_test::Opts;

// The state is declared before the table, so it is destroyed after it, and the pointer the
// provider hands out stays good for the table's whole life.
class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    table.set_state_provider([this] { return &state; });
    // The names pair with the lambda's parameters by position, not by the C++ names: the key
    // "options" fills opts. Their order also decides which bad or missing argument is reported
    // first.
    table.add("echo_cmd", CommandMode::task, {"text", "maybe", "tolerance", "kind", "options", "list"},
              [](std::string text, std::optional<std::string> maybe, std::uint8_t tol, Kind kind,
                 std::optional<Opts> opts, std::vector<std::string> list) -> std::expected<Echo, std::string> {
                return Echo{text, maybe, tol, kind, opts, list};
              });
    // The AppState& parameter comes from the state provider and takes no name in the list; "id"
    // belongs to the second parameter.
    table.add("inline_state_cmd", CommandMode::inline_mode, {"id"},
              [](AppState& s, std::string id) -> std::expected<std::string, std::string> {
                return s.workspace_dir.string() + "/" + id;
              });
    table.add("nothing_cmd", CommandMode::inline_mode, {}, []() -> std::expected<void, std::string> { return {}; });
    table.add("fail_cmd", CommandMode::task, {}, []() -> std::expected<int, std::string> {
      return std::unexpected("路径不能为空 / Path cannot be empty");
    });
    table.add("panic_cmd", CommandMode::task, {"msg"}, [](std::string msg) -> std::expected<int, std::string> {
      throw std::runtime_error(msg);
    });
    // Throws something that is not a std::exception, so there is no message to quote. The extra
    // text is a template whose {} receives the description of the failed task.
    table.add("panic_template_cmd", CommandMode::task, {}, []() -> std::expected<int, std::string> {
      throw 42;
    }, "提交反馈异常: {}");
    state.workspace_dir = "/ws";
  }
  AppState state;
  CommandTable table;
};

TEST_F(Dispatcher, ArgumentTexts) {
  // Holds the required arguments without the braces, so a case can append more keys before it
  // closes the object.
  const std::string full = R"("text":"t","tolerance":255,"kind":"textCompare","list":["a"])";
  struct Case {
    std::string name, args, reply;
    bool ok;
  } cases[] = {
      {"Get_App_Info_cmd", "{}", "Command Get_App_Info_cmd not found", false},
      {"echo", "{}", "Command echo not found", false},
      {"echo_cmd", "{}", "command echo_cmd missing required key text", false},
      {"echo_cmd", R"({"text":null})", "invalid args `text` for command `echo_cmd`: invalid type: null, expected a string",
       false},
      {"echo_cmd", R"({"text":"t","tolerance":256})",
       "invalid args `tolerance` for command `echo_cmd`: invalid value: integer `256`, expected u8", false},
      {"echo_cmd", R"({"text":"t","tolerance":-1})",
       "invalid args `tolerance` for command `echo_cmd`: invalid value: integer `-1`, expected u8", false},
      {"echo_cmd", R"({"text":"t","tolerance":0,"kind":"TextCompare"})",
       "invalid args `kind` for command `echo_cmd`: unknown variant `TextCompare`, expected one of `folderCompare`, "
       "`textCompare`",
       false},
      {"echo_cmd", "{" + full + "}",
       R"({"text":"t","maybe":null,"tolerance":255,"kind":"textCompare","opts":null,"list":["a"]})", true},
      {"echo_cmd", "{" + full + R"(,"maybe":null,"options":null,"foo":1})",
       R"({"text":"t","maybe":null,"tolerance":255,"kind":"textCompare","opts":null,"list":["a"]})", true},
      {"echo_cmd", "{" + full + R"(,"kind":{"textCompare":null},"options":{"n":9},"maybe":"m"})",
       R"({"text":"t","maybe":"m","tolerance":255,"kind":"textCompare","opts":{"flag":false,"n":9},"list":["a"]})",
       true},
      {"echo_cmd", "{" + full + R"(,"options":{"n":1.5}})",
       "invalid args `options` for command `echo_cmd`: invalid type: floating point `1.5`, expected u32", false},
      {"echo_cmd", R"({"text":"t","tolerance":0,"kind":{"textCompare":1}})",
       "invalid args `kind` for command `echo_cmd`: invalid type: integer `1`, expected unit", false},
      {"echo_cmd", R"({"text":"t","tolerance":1.0})",
       "invalid args `tolerance` for command `echo_cmd`: invalid type: floating point `1.0`, expected u8", false},
      {"echo_cmd", R"({"text":"t","tolerance":1e400})", "invalid arguments JSON: number out of range at line 1 column 29", false},
      {"echo_cmd", R"({"text":"t","tolerance":99999999999999999999})",
       "invalid args `tolerance` for command `echo_cmd`: invalid type: floating point `1e20`, expected u8", false},
      {"inline_state_cmd", R"({"id":"x"})", R"("/ws/x")", true},
      {"nothing_cmd", "{}", "null", true},
      {"fail_cmd", "{}", "路径不能为空 / Path cannot be empty", false},
  };
  // Some replies need a count to follow. In the text with 1e400 the number fills columns 25 to 29,
  // and the error points at its last digit. 99999999999999999999 does not fit 64 bits, so it is
  // read as the floating point number 1e20 and refused as such. Unknown keys such as "foo" are
  // ignored, and a null for an optional argument equals leaving it out.
  for (const auto& c : cases) {
    auto r = table.call_json(c.name, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.name << " " << c.args;
    EXPECT_EQ(r.text, c.reply) << c.name << " " << c.args;
    // The same with the argument text given away and the result written to a descriptor: a result goes there
    // whole, an error or a bare null stays in the reply.
    FILE* f = std::tmpfile();
    ASSERT_TRUE(f);
    // The command writes to the descriptor behind the stream, so the stream is rewound before
    // reading from the start.
    auto s = table.call_json_owned(c.name, c.args, fileno(f));
    std::string written;
    std::rewind(f);
    for (int ch; (ch = std::fgetc(f)) != EOF;) written.push_back(static_cast<char>(ch));
    std::fclose(f);
    EXPECT_EQ(s.ok, c.ok) << c.name << " " << c.args;
    EXPECT_EQ(written.empty() ? s.text : written, c.reply) << c.name << " " << c.args;
    // The result must not appear twice: either the descriptor or the reply text is left empty.
    EXPECT_TRUE(written.empty() || s.text.empty()) << c.name << " " << c.args;
  }
}

// Arguments refused from where their values stand, before any is built, answer what reading the whole parsed
// text answers: a fault of form anywhere comes first, then the first bad argument in table order.
TEST_F(Dispatcher, EarlyRefusalsAnswerAsTheWholeParsedText) {
  // 200 nested arrays: whatever the parser decides about such depth, the early refusal must decide
  // the same.
  std::string deep = R"({"text":)";
  deep += std::string(200, '[') + std::string(200, ']') + "}";
  const std::string texts[] = {
      R"({"text":[1,2],"tolerance":0})",
      R"({"text":{"a":[1]}})",
      R"({"text":5})",
      R"({"text":-1.5e3})",
      R"({"text":true,"tolerance":[]})",
      R"({"text":"t","tolerance":"x"})",
      R"({"text":"t","tolerance":[0],"kind":5})",
      R"({"text":"t","maybe":[1],"tolerance":0})",
      R"({"text":"t","maybe":null,"tolerance":0,"kind":[1]})",
      R"({"text":"t","tolerance":0,"kind":"nope","list":[]})",
      R"({"list":5,"options":[1],"text":[1]})",
      R"({"text":"t","tolerance":0,"kind":"textCompare","options":{"n":1.5},"list":5})",
      R"({"text":"t","tolerance":0,"kind":"textCompare","options":"o","list":5})",
      R"({"text":"t","tolerance":0,"kind":"textCompare","list":[1]})",
      R"({"text":"t","text":[1]})",
      R"({"text":[1],"text":"t","tolerance":0,"kind":"textCompare","list":[]})",
      R"({"te\u0078t":[1]})",
      R"({"text":[1],"list":5,"tolerance":0)",
      R"({"text":[1],"list":5,"tolerance":0]})",
      "{\"text\":[1],\"maybe\":\"\xFF\"}",
      "{\"text\":[1],\"unread\":\"\xFF\"}",
      R"({"text":[1],"unread":"\ud800"})",
      R"({"text":[1],"unread":1e400})",
      R"({"text":"t","unread":-1e-999,"tolerance":[0]})",
      R"({"text":[1]} x)",
      "[0,0,0]",
      "[0,0,",
      "\"t\"",
      "\xEF\xBB\xBF{\"text\":[1]}",
      deep,
  };
  for (const std::string& t : texts) {
    auto doc = pj::parse_document(t);
    // The expected text is computed by parsing everything first and then calling, not written by
    // hand. A new text can be added to the list without working out its answer.
    const std::string want = doc ? table.call("echo_cmd", std::move(*doc)).text : "invalid arguments JSON: " + doc.error();
    EXPECT_EQ(table.call_json("echo_cmd", t).text, want) << t;
    EXPECT_EQ(table.call_json_owned("echo_cmd", t).text, want) << t;
  }
  // An unknown name after a well-formed text; a malformed one is refused for its form first.
  EXPECT_EQ(table.call_json_owned("no_cmd", "[1,2]").text, "Command no_cmd not found");
  EXPECT_EQ(table.call_json_owned("no_cmd", "[1,2").text, "invalid arguments JSON: " + pj::parse_document("[1,2").error());
  // A command that reads nothing runs whatever array it is given.
  EXPECT_EQ(table.call_json_owned("nothing_cmd", "[0,0,0]").text, "null");
}

TEST_F(Dispatcher, RawBytesAndMissingState) {
  // A call without a document stands for a raw bytes payload, from which no named argument can be
  // read.
  auto r = table.call("inline_state_cmd", std::nullopt);
  EXPECT_EQ(r.text, "command inline_state_cmd expected a value for key id but the IPC call used a bytes payload");
  // This table has no state provider, so a command that asks for the state is answered with an
  // error instead of running.
  CommandTable bare;
  bare.add("s_cmd", CommandMode::task, {}, [](AppState&) -> std::expected<int, std::string> { return 1; });
  EXPECT_EQ(bare.call_json("s_cmd", "{}").text,
            "state not managed for field `state` on command `s_cmd`. You must call `.manage()` before using this "
            "command");
}

TEST_F(Dispatcher, FailedBodies) {
  std::string recorded;
  // The recorder holds a reference to the local string and outlives the call, so it must be
  // cleared before the test returns.
  set_panic_recorder([&](std::string_view m) { recorded = m; });
  auto r = table.call_json("panic_cmd", R"({"msg":"bad \"quote\" \\ \n\u0001"})");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(recorded, "bad \"quote\" \\ \n\x01");
  // Only the two ends are compared; the part between "task " and " panicked" is not fixed by the
  // test.
  EXPECT_TRUE(r.text.starts_with("task ")) << r.text;
  EXPECT_TRUE(r.text.ends_with(R"( panicked with message "bad \"quote\" \\ \n\u{1}")")) << r.text;
  auto t = table.call_json("panic_template_cmd", "{}");
  EXPECT_TRUE(t.text.starts_with("提交反馈异常: task ")) << t.text;
  EXPECT_TRUE(t.text.ends_with(" panicked")) << t.text;
  set_panic_recorder(nullptr);
}

TEST_F(Dispatcher, InlineAnswersBeforeDispatchReturnsTasksRunConcurrently) {
  bool answered = false;
  // Inline commands run inside dispatch itself, so the flag can be read as soon as dispatch
  // returns, with no waiting.
  ASSERT_TRUE(table.dispatch({"nothing_cmd", pj::parse_document("{}").value(), [&](CommandReply) { answered = true; }}));
  EXPECT_TRUE(answered);
  // Two task bodies that wait for each other finish only if they run at the same time.
  std::atomic<int> arrived{0};
  CommandTable t2;
  t2.add("meet_cmd", CommandMode::task, {}, [&]() -> std::expected<int, std::string> {
    ++arrived;
    // The wait ends after 500 * 10 ms = 5 s. If the bodies ran one after the other, the first
    // would give up and answer 1, so the test fails instead of hanging.
    for (int i = 0; i < 500 && arrived.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return arrived.load();
  });
  // call_json blocks until its answer is there, so the other call needs a thread of its own.
  auto a = std::async(std::launch::async, [&] { return t2.call_json("meet_cmd", "{}"); });
  auto b = t2.call_json("meet_cmd", "{}");
  EXPECT_EQ(b.text, "2");
  EXPECT_EQ(a.get().text, "2");
}

// Back-to-back task requests reaching a pool with one idle worker must still run side by side.
TEST(DispatcherPool, QuickPostsToOneIdleWorkerGetTheirOwnThreads) {
  CommandTable t;
  std::atomic<int> arrived{0};
  t.add("warm_cmd", CommandMode::task, {}, []() -> std::expected<int, std::string> { return 0; });
  t.add("meet_cmd", CommandMode::task, {}, [&]() -> std::expected<int, std::string> {
    ++arrived;
    for (int i = 0; i < 300 && arrived.load() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return arrived.load();
  });
  // Running one task first leaves the pool with a worker that has nothing to do.
  ASSERT_TRUE(t.call_json("warm_cmd", "{}").ok);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the one worker is idle now
  std::promise<std::string> pa, pb;
  auto fa = pa.get_future(), fb = pb.get_future();
  // Both requests are posted without waiting in between. The idle worker can take only one of
  // them; if the other queued behind it, the first body would wait out its 3 s and answer 1
  // instead of 2.
  ASSERT_TRUE(t.dispatch({"meet_cmd", pj::parse_document("{}").value(), [&](CommandReply r) { pa.set_value(r.text); }}));
  ASSERT_TRUE(t.dispatch({"meet_cmd", pj::parse_document("{}").value(), [&](CommandReply r) { pb.set_value(r.text); }}));
  EXPECT_EQ(fa.get(), "2");
  EXPECT_EQ(fb.get(), "2");
}

// The end of the program: a write under way is waited for (its answer is the body's), new writes are refused
// without running, and the commands that only read still answer.
TEST(DispatcherEnd, WritesUnderWayFinishNewOnesAreRefused) {
  CommandTable t;
  std::promise<void> started, release;
  auto released = release.get_future().share();
  std::atomic<int> bodies{0};
  t.add("write_cmd", CommandMode::task, CommandWrites::files, {"n"}, [&](int n) -> std::expected<int, std::string> {
    // Only the first body waits for the release; one let in later by mistake would return at once
    // and show up in the bodies count.
    if (bodies++ == 0) {
      started.set_value();
      released.wait();
    }
    return n;
  });
  t.add("store_cmd", CommandMode::inline_mode, CommandWrites::files, {}, [&]() -> std::expected<int, std::string> {
    ++bodies;
    return 0;
  });
  // Registered without CommandWrites, so the end neither refuses it nor waits for it.
  t.add("read_cmd", CommandMode::task, {}, []() -> std::expected<int, std::string> { return 7; });
  std::promise<CommandReply> first;
  ASSERT_TRUE(t.dispatch({"write_cmd", pj::parse_document(R"({"n": 1})").value(), [&](CommandReply r) { first.set_value(r); }}));
  // The end must begin only once the first write is inside its body; begun earlier, it could
  // refuse that write too.
  started.get_future().wait();
  t.begin_end();
  EXPECT_TRUE(t.ending());

  // One task and one inline command, so the refusal is checked in both modes. The count below
  // stays at 1 because neither body ran.
  for (const char* name : {"write_cmd", "store_cmd"}) {
    const auto r = t.call_json(name, R"({"n": 2})");
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.text, kEndingRefusesWrites) << name;
  }
  EXPECT_EQ(bodies.load(), 1);
  EXPECT_EQ(t.call_json("read_cmd", "{}").text, "7");

  // With no time to wait and one write still held, the answer is false.
  EXPECT_FALSE(t.wait_for_writers(std::chrono::milliseconds(0)));
  int turns = 0;
  // The callback runs while the wait goes on, and its first turn lets the held write finish. The
  // turn counter matters because a second set_value on the same promise would throw. The 600 s
  // only bound a hang.
  EXPECT_TRUE(t.wait_for_writers(std::chrono::seconds(600), [&] {
    if (turns++ == 0) release.set_value();
  }));
  const auto r = first.get_future().get();
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.text, "1");
  // With no write left, even a wait of zero length succeeds.
  EXPECT_TRUE(t.wait_for_writers(std::chrono::milliseconds(0)));
}

TEST(FillTemplate, NextAndIndexedPlaceholders) {
  // The plain {} takes the next value and {0} names the first, so a single value fills both
  // places.
  EXPECT_EQ(fill_template("检查更新线程异常：{} / Update check worker failed: {0}", {"x"}),
            "检查更新线程异常：x / Update check worker failed: x");
  EXPECT_EQ(fill_template("a {} b {} c", {"1", "2"}), "a 1 b 2 c");
}

TEST(Invoke, UnknownCommandExitsOne) {
  std::string cmd = std::string(PARAVONIX_BIN_DIR) + "/paravonix-invoke NoSuchCommand '{}' 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  char buf[256] = {};
  std::string out;
  while (fgets(buf, sizeof buf, p)) out += buf;
  int rc = pclose(p);
  EXPECT_EQ(out, "Command NoSuchCommand not found\n");
  // pclose returns a wait status, from which WEXITSTATUS takes the program's own exit code.
  EXPECT_EQ(WEXITSTATUS(rc), 1);
}

// A store command run headless must keep the sessions already in the workspace.
TEST(Invoke, StoreCommandsKeepExistingSessions) {
  // mkdtemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char dir[] = "/tmp/pvinvXXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string base = dir;
  std::filesystem::create_directories(base + "/data/paravonix");
  {
    // The inner block closes the stream, so the file is complete on disk before the program reads
    // it.
    std::ofstream f(base + "/data/paravonix/sessions.json");
    f << R"({"sessions":[{"id":"keep","name":"old","kind":"textCompare"}]})";
  }
  // The data, runtime and policy paths all lead into the temporary directory, so the run does not
  // touch the user's own files. The trailing space lets the command name be appended.
  std::string env = "XDG_DATA_HOME=" + base + "/data XDG_RUNTIME_DIR=" + base + " PARAVONIX_POLICY_PATH=" + base +
                    "/none.json " + std::string(PARAVONIX_BIN_DIR) + "/paravonix-invoke ";
  ASSERT_EQ(std::system((env + "record_recent_cmd '{\"kind\":\"textCompare\",\"leftPath\":\"a\",\"rightPath\":\"b\"}' "
                               ">/dev/null")
                            .c_str()),
            0);
  std::ifstream f(base + "/data/paravonix/sessions.json");
  std::string text((std::istreambuf_iterator<char>(f)), {});
  // The old session must survive beside the new entry. A store that was saved without first
  // loading the file would lose "keep".
  EXPECT_NE(text.find("\"keep\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"leftPath\": \"a\""), std::string::npos) << text;
  std::filesystem::remove_all(base);
}

// The argument text on standard input: over the limit it is refused (a regular file by its size, a pipe once that
// much has arrived), and reading stops at the first byte that cannot begin JSON, leaving the rest unread.
TEST(Invoke, ArgumentTextIsBoundedAndReadOnlyAsFarAsItCanBeJson) {
  char dir[] = "/tmp/pvargXXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string base = dir;
  const std::string invoke = "XDG_DATA_HOME=" + base + " XDG_RUNTIME_DIR=" + base + " PARAVONIX_POLICY_PATH=" + base +
                             "/none.json " + std::string(PARAVONIX_BIN_DIR) + "/paravonix-invoke get_app_info_cmd";
  // The command is wrapped in single quotes for bash -c, so it must not contain one itself; that
  // is why the callers use escaped double quotes. Both output streams come back as one text.
  auto run = [](const std::string& cmd) {
    std::string out;
    FILE* p = popen(("bash -c '" + cmd + "' 2>&1").c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
  };
  const std::string too_large = std::string(paravonix::app::kArgumentTextTooLarge) + "\n";
  {
    // Resizing extends the file with zero bytes to one byte over the limit, without writing that
    // much data.
    std::ofstream(base + "/big.json") << "{";
    std::filesystem::resize_file(base + "/big.json", paravonix::app::kMaxArgumentTextBytes + 1);
  }
  EXPECT_EQ(run(invoke + " < " + base + "/big.json"), too_large);
  // The writers see a closed pipe once the limit is reached; what they say about it (with SIGPIPE ignored, as an
  // earlier test in this process may leave it) is not the program's answer.
  EXPECT_EQ(run("(printf \"{\\\"x\\\":\\\"\"; head -c 700M /dev/zero | tr \"\\0\" a) 2>/dev/null | " + invoke), too_large);
  // What the command left in the pipe is counted after it: nearly all of it.
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {"head -c 100M /dev/zero", "invalid arguments JSON: trailing characters at line 1 column 1"},
      {"(printf \"  \\n x\"; head -c 100M /dev/zero)", "invalid arguments JSON: expected value at line 2 column 2"},
  };
  for (const auto& c : cases) {
    // The program and wc read from the same pipe one after the other, so wc counts the bytes the
    // program left there. The output is the error line followed by that count.
    const std::string out = run(std::string(c.input) + " | { " + invoke + "; wc -c; }");
    const std::size_t nl = out.find('\n');
    ASSERT_NE(nl, std::string::npos) << out;
    EXPECT_EQ(out.substr(0, nl), c.error);
    // 100 << 19 is 52428800, half of the 100M bytes sent.
    EXPECT_GT(std::stoull(out.substr(nl + 1)), 100u << 19) << c.input;  // more than half was never read
  }
  // Blanks around the empty object are allowed and do not end the reading early.
  EXPECT_NE(run("printf \"  {} \" | " + invoke).find("\"version\""), std::string::npos);
  std::filesystem::remove_all(base);
}
