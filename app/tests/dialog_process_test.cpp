// The dialogs' own processes: what the helper is told, what its answer means, and that the end leaves no dialog
// waiting. A shell script stands in for the GTK helper (the real one is drawn and typed into by the shell check).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "shell/dialog_process.hpp"
#include "../../paravonix-core/tests/store_test_util.hpp"

namespace pa = paravonix::app;
namespace fs = std::filesystem;

namespace {

struct FakeHelper {
  pvtest::TempDir tmp;
  fs::path dir = tmp.path();
  fs::path program = dir / "helper.sh";
  fs::path args_file = dir / "args";
  FakeHelper() {
    // What the title asks for: a path holding a line feed, a cancel, a failure, or waiting for the hold to go.
    std::ofstream(program) << "#!/bin/sh\n"
                              "for a in \"$@\"; do printf '%s|' \"$a\"; done > '" << args_file.string() << "'\n"
                              "case \"$2\" in\n"
                              "  answer) printf '%s\\nb.patch\\000' \"$PWD\" ;;\n"
                              "  cancel) ;;\n"
                              "  fail) exit 3 ;;\n"
                              "  garbled) printf 'no end' ;;\n"
                              "  wait) cat >/dev/null ;;\n"
                              "esac\n";
    fs::permissions(program, fs::perms::owner_all);
  }
  std::string args() {
    std::ifstream in(args_file);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

pa::FileDialogRequest request(const std::string& title, pa::FileDialogKind kind = pa::FileDialogKind::saveFile) {
  pa::FileDialogRequest r;
  r.kind = kind;
  r.title = title;
  return r;
}

}  // namespace

TEST(DialogProcess, HelperArgumentsCarryEachPartInItsPlace) {
  pa::FileDialogRequest save = request("Paravonix — Export Patch");
  save.defaultName = "--x.patch";
  save.filterName = "Unified Patch";
  save.extensions = {"patch", "diff"};
  pa::FileDialogRequest empty_name = request("t");
  empty_name.defaultName = "";
  pa::FileDialogRequest filter_without_extensions = request("t", pa::FileDialogKind::openFile);
  filter_without_extensions.filterName = "Any";
  const std::vector<std::pair<pa::FileDialogRequest, std::vector<std::string>>> cases = {
      {save, {"save", "Paravonix — Export Patch", "1", "--x.patch", "1", "Unified Patch", "patch", "diff"}},
      {empty_name, {"save", "t", "1", "", "0", ""}},
      {request("t"), {"save", "t", "0", "", "0", ""}},
      {filter_without_extensions, {"open", "t", "0", "", "0", ""}},
      {request("p", pa::FileDialogKind::pickFolder), {"folder", "p", "0", "", "0", ""}},
  };
  for (const auto& [r, want] : cases) EXPECT_EQ(pa::dialog_helper_args(r), want) << r.title;
}

TEST(DialogProcess, AnswersMeanAPathACancelOrAFailure) {
  FakeHelper helper;
  pa::DialogProcesses dialogs(helper.program);
  auto chosen = dialogs.run(request("answer"));
  ASSERT_TRUE(chosen.has_value()) << chosen.error();
  EXPECT_EQ(chosen->value_or("none"), fs::current_path().string() + "\nb.patch");  // the name's bytes, a line feed among them
  EXPECT_EQ(helper.args(), "save|answer|0||0||");

  auto cancelled = dialogs.run(request("cancel"));
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_FALSE(cancelled->has_value());
  EXPECT_FALSE(dialogs.run(request("fail")).has_value());
  EXPECT_FALSE(dialogs.run(request("garbled")).has_value());
  EXPECT_FALSE(pa::DialogProcesses(helper.dir / "missing").run(request("answer")).has_value());
  EXPECT_FALSE(pa::DialogProcesses(fs::path()).run(request("answer")).has_value());
}

TEST(DialogProcess, TheEndCancelsOpenDialogsAndLaterOnes) {
  FakeHelper helper;
  pa::DialogProcesses dialogs(helper.program);
  auto first = std::async(std::launch::async, [&] { return dialogs.run(request("wait")); });
  auto second = std::async(std::launch::async, [&] { return dialogs.run(request("wait")); });
  // Both are up once each helper has written its arguments; until then a close would only cancel them earlier.
  for (int i = 0; i < 200 && !fs::exists(helper.args_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  dialogs.close_all();
  for (auto* f : {&first, &second}) {
    ASSERT_EQ(f->wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto r = f->get();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_FALSE(r->has_value());
  }
  fs::remove(helper.args_file);
  auto later = dialogs.run(request("answer"));
  ASSERT_TRUE(later.has_value());
  EXPECT_FALSE(later->has_value());
  EXPECT_FALSE(fs::exists(helper.args_file));  // never started
}
