// Archives from the command line read as they do through the dispatcher: the same statuses for every entry.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "paravonix/core/json.hpp"
#include "paravonix/core/process.hpp"
#include "state_test_util.hpp"

namespace core = paravonix::core;
namespace pj = paravonix::core::json;
namespace fs = std::filesystem;

namespace {

// Runs a program inside the test's folder, with its data and runtime directories pointed there
// too, so that runs do not share state with the user's own. If the run itself fails, the
// expectation records it and an empty output is returned, so callers still check the exit code.
core::ProcessOutput run(const fs::path& dir, const std::string& program, std::vector<std::string> args) {
  core::ProcessSpec s;
  s.program = program;
  s.args = std::move(args);
  s.cwd = dir;
  s.env_set = {{"XDG_DATA_HOME", (dir / "xdg").string()}, {"XDG_RUNTIME_DIR", (dir / "run").string()}};
  s.time_limit = std::chrono::seconds(120);
  auto r = core::run_process(s);
  EXPECT_TRUE(r.has_value());
  return r ? *r : core::ProcessOutput{};
}

// Relative path -> status, from the CSV report (first and third columns; no field here needs quoting).
std::map<std::string, std::string> csv_statuses(const std::string& csv) {
  std::map<std::string, std::string> out;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    // getline removes only the "\n", so a row that ends in "\r\n" still carries the "\r".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Finds the first three commas. In "a.txt,x,same,y" the key is the text before the first one
    // and the value the text between the second and the third, giving a.txt -> same.
    const auto a = line.find(','), b = line.find(',', a + 1), c = line.find(',', b + 1);
    if (a == std::string::npos || c == std::string::npos) continue;
    out[line.substr(0, a)] = line.substr(b + 1, c - b - 1);
  }
  return out;
}

}  // namespace

TEST(CliArchives, FolderComparesOfArchivesEqualTheDispatchersAnswer) {
  pvtest::TempDir tmp;
  const fs::path d = fs::canonical(tmp.path());
  // XDG_RUNTIME_DIR points here in every run, so the folder is made before the first program
  // starts.
  fs::create_directories(d / "run");
  pvtest::spit(d / "src/a.txt", "alpha\n");
  pvtest::spit(d / "src/sub/b.txt", "beta\n");
  // The length is given because the text begins with a zero byte, at which a plain literal would
  // end.
  pvtest::spit(d / "src/sub/deep/c.bin", std::string("\0\1\2", 3));
  // The archives are packed before the copy is changed, so they match "src" and differ from
  // "other" by one changed and one new file.
  auto made = run(d, "/bin/sh", {"-c", "cd src && zip -qr ../s.zip . && zip -qr ../s2.zip . && tar czf ../s.tar.gz . && "
                                       "7zz a -bd -bso0 ../s.7z . && cp -r . ../other && echo changed > ../other/a.txt && "
                                       "echo new > ../other/sub/n.txt"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string bin = PARAVONIX_BIN_DIR;
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"s.zip", "src"}, {"s.zip", "s2.zip"}, {"s.tar.gz", "src"}, {"s.7z", "src"}, {"s.zip", "other"},
      {"s.tar.gz", "other"}, {"s.7z", "s.zip"}};
  for (const auto& [left, right] : pairs) {
    SCOPED_TRACE(left + " vs " + right);
    const auto cli = run(d, bin + "/paravonix", {"--kind", "folder", "--rules", "sha256", "--report", "out.csv", left, right});
    // Both 0 and 1 count as a finished comparison here, since some of the pairs differ. Anything
    // higher stops the test with the program's output.
    ASSERT_LE(cli.exit_code, 1) << cli.out << cli.err;
    const auto invoked = run(d, bin + "/paravonix-invoke",
                             {"compare_folders_cmd", R"({"leftRoot":)" + pj::to_json((d / left).string()) +
                                                         R"(,"rightRoot":)" + pj::to_json((d / right).string()) +
                                                         R"(,"options":{"criteria":"sha256"}})"});
    ASSERT_EQ(invoked.exit_code, 0) << invoked.err;
    auto v = pj::parse(invoked.out);
    ASSERT_TRUE(v) << invoked.out;
    std::map<std::string, std::string> want;
    for (const auto& e : (*v)["entries"]) want[e["relPath"].get<std::string>()] = e["status"].get<std::string>();
    const auto got = csv_statuses(pvtest::slurp(d / "out.csv"));
    EXPECT_EQ(got, want);
    // Equality alone would also hold if both programs answered "error" for the same entry, so that
    // status is ruled out separately.
    for (const auto& [path, status] : got) EXPECT_NE(status, "error") << path;
    // The pairs against the changed copy are the only ones that may differ.
    const bool identical = right != "other";
    EXPECT_EQ(cli.out.starts_with("Paravonix: identical [folder]"), identical) << cli.out;
  }
}

// Entries whose names a reader refuses are counted errors from the command line too: the tree is never called
// complete, and nothing is written through such a name.
TEST(CliArchives, RefusedEntryNamesAreCountedErrors) {
  pvtest::TempDir tmp;
  const fs::path d = fs::canonical(tmp.path());
  fs::create_directories(d / "run");
  fs::create_directories(d / "empty");
  pvtest::spit(d / "w/ok.csv", "a,b\n");
  pvtest::spit(d / "w/sub/abs.txt", "abs\n");
  const std::string abs = (d / "w/sub/abs.txt").string();
  // Python writes the zip because it stores whatever entry names it is given. For the other two
  // formats, -P makes bsdtar keep the leading slash and the "..", which it would otherwise strip
  // or refuse.
  auto made = run(d / "w", "/bin/sh",
                  {"-c", "/usr/bin/python3 -c \"import zipfile\n"
                         "z = zipfile.ZipFile('../r.zip', 'w')\n"
                         "for n in ['/abs.txt', '../../x.txt', 'a/../../b.txt', 'C:\\\\\\\\win\\\\\\\\x.txt', 'ok.csv']: "
                         "z.writestr(n, n)\n"
                         "z.close()\" && bsdtar -cf ../r.7z --format 7zip -P ok.csv " + abs +
                         " && bsdtar -cf ../r.tar -P ok.csv " + abs + " ../w/sub/abs.txt"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string bin = PARAVONIX_BIN_DIR;
  // The number is how many names must be refused. The zip holds five entries and only ok.csv is
  // acceptable, which leaves 4. The 7z has one absolute path, and the tar has that path plus one
  // that climbs through "..".
  const std::pair<const char*, int> cases[] = {{"r.zip", 4}, {"r.7z", 1}, {"r.tar", 2}};
  for (const auto& [archive, errors] : cases) {
    SCOPED_TRACE(archive);
    const auto cli = run(d, bin + "/paravonix", {"--kind", "folder", "--exit-code", "--report", "out.csv", archive, "empty"});
    EXPECT_EQ(cli.exit_code, 1) << cli.out << cli.err;
    EXPECT_NE(cli.out.find(", " + std::to_string(errors) + " error(s)"), std::string::npos) << cli.out;
    // The one left-only entry is ok.csv: the good entry is still compared although its neighbours
    // were refused.
    EXPECT_NE(cli.out.find("1 left-only"), std::string::npos) << cli.out;
    int rows = 0;
    // Adds one for each row marked as an error, so the report has to list every refused name and
    // not just count it in the summary.
    for (const auto& [path, status] : csv_statuses(pvtest::slurp(d / "out.csv"))) rows += status == "error";
    EXPECT_EQ(rows, errors);
  }
  // Looks beside the test's folder, where a name that climbs out of it could have landed.
  for (const char* outside : {"x.txt", "b.txt", "abs.txt"}) EXPECT_FALSE(fs::exists(d.parent_path() / outside)) << outside;
  EXPECT_TRUE(fs::is_empty(d / "empty"));
}
