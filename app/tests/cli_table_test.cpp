// The table compare of the command line and of the window's command on real tables: distro-info's release
// table, tzdata's country table and LibreOffice's own XLSX and ODS files of them: header rows.
#include <gtest/gtest.h>

#include <filesystem>

#include "cli_process_util.hpp"
#include "commands/registry.hpp"
#include "paravonix/core/json.hpp"
#include "state_test_util.hpp"

namespace pa = paravonix::app;
namespace core = paravonix::core;
namespace fs = std::filesystem;

namespace {

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// A Debian data file, or a few lines of the same form where the package is missing.
std::string data_file(const char* path, std::string_view alike) {
  return fs::exists(path) ? pvtest::slurp(path) : std::string(alike);
}

// The first line holding `from`, with `from` replaced by `to` there.
std::string edit_first(std::string text, std::string_view from, std::string_view to) {
  auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

struct CliTable : ::testing::Test {
  pvtest::TempDir tmp;
  fs::path d;
  void SetUp() override { d = fs::canonical(tmp.path()); }

  core::ProcessOutput run(std::vector<std::string> args) { return pvtest::run_paravonix(d, std::move(args)); }
  core::ProcessOutput sh(const std::string& cmd) { return pvtest::run_shell(d, cmd); }
  void put(const std::string& rel, std::string_view bytes) { pvtest::spit(d / rel, bytes); }
  std::string get(const std::string& rel) { return pvtest::slurp(d / rel); }
  // LibreOffice's own conversion of each file into `ext`, beside it; false when it made none.
  bool convert(const std::string& ext, const std::vector<std::string>& files) {
    if (!have("soffice")) return false;
    std::string cmd = "HOME='" + d.string() + "' soffice --headless -env:UserInstallation=file://" + d.string() +
                      "/lo --convert-to " + ext + " --outdir '" + d.string() + "'";
    for (const auto& f : files) cmd += " '" + f + "'";
    sh(cmd + " >/dev/null 2>&1");
    for (const auto& f : files)
      if (!fs::exists(d / fs::path(f).replace_extension(ext))) return false;
    return true;
  }
  // The first CSV row of a report, read by python's csv module.
  std::string csv_rows(const std::string& rel) {
    return sh("/usr/bin/python3 -c 'import csv,json; print(json.dumps(list(csv.reader(open(\"" + rel +
              "\", newline=\"\")))))'")
        .out;
  }
};

constexpr std::string_view kDebianAlike =
    "version,codename,series,created,release,eol\n"
    "1.1,Buzz,buzz,1993-08-16,1996-06-17,1997-06-05\n"
    "1.2,Rex,rex,1996-06-17,1996-12-12,1998-06-05\n"
    "1.3,Bo,bo,1996-12-12,1997-06-05,1999-03-09\n";

constexpr std::string_view kIsoAlike =
    "# ISO 3166 alpha-2 country codes\n#\nAD\tAndorra\nAE\tUnited Arab Emirates\nAF\tAfghanistan\n";

}  // namespace

TEST_F(CliTable, AHeaderThatDiffersIsADifference) {
  const std::string debian = data_file("/usr/share/distro-info/debian.csv", kDebianAlike);
  put("debian.csv", debian);
  put("debian2.csv", edit_first(debian, "codename", "code_name"));
  // The body of the country table has no header: its first country is read as one.
  const std::string tab = data_file("/usr/share/zoneinfo/iso3166.tab", kIsoAlike);
  std::string iso;
  for (std::string_view rest = tab; !rest.empty();) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl == std::string_view::npos ? rest.size() : nl + 1);
    rest.remove_prefix(line.size());
    if (!line.starts_with('#')) iso += line;
  }
  put("iso.tsv", iso);
  put("iso2.tsv", edit_first(iso, "Andorra", "Andorra la Vella"));
  put("ab.csv", "a,b\n1,2\n");
  put("ac.csv", "a,c\n1,2\n");
  put("abc.csv", "a,b,c\n1,2\n");
  put("ab.tsv", "a\tb\n1\t2\n");
  put("ac.tsv", "a\tc\n1\t2\n");

  struct Case {
    std::string left, right;
    std::string leftName, rightName;  // of the column whose names differ
  };
  std::vector<Case> cases = {
      {"ab.csv", "ac.csv", "b", "c"},
      {"ab.csv", "abc.csv", "", "c"},  // one column more
      {"ab.tsv", "ac.tsv", "b", "c"},
      {"debian.csv", "debian2.csv", "codename", "code_name"},
      {"iso.tsv", "iso2.tsv", "Andorra", "Andorra la Vella"},
  };
  const bool xlsx = convert("xlsx", {"debian.csv", "debian2.csv"});
  const bool ods = convert("ods", {"debian.csv", "debian2.csv"});
  if (xlsx) cases.push_back({"debian.xlsx", "debian2.xlsx", "codename", "code_name"});
  if (ods) cases.push_back({"debian.ods", "debian2.ods", "codename", "code_name"});
  if (!xlsx || !ods) ADD_FAILURE() << "LibreOffice made no XLSX or ODS";

  pa::CommandTable table;
  pa::register_table_commands(table);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.left + " / " + c.right);
    EXPECT_EQ(run({"--exit-code", c.left, c.left}).exit_code, 0);
    auto r = run({"--exit-code", c.left, c.right});
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with("Paravonix: different [table] ")) << r.out;
    EXPECT_TRUE(r.out.ends_with(", 1 header name(s) different\n")) << r.out;

    ASSERT_EQ(run({"--report", "o.csv", c.left, c.right}).exit_code, 0);
    auto header = core::json::parse(csv_rows("o.csv"));
    ASSERT_TRUE(header && header->is_array() && !header->empty());
    const auto names = (*header)[0].get<std::vector<std::string>>();
    EXPECT_NE(std::find(names.begin(), names.end(), c.leftName + " (L)"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), c.rightName + " (R)"), names.end());

    ASSERT_EQ(run({"--report", "o.html", c.left, c.right}).exit_code, 0);
    EXPECT_NE(get("o.html").find("<th class=\"c\"><del>" + c.leftName + "</del><ins>" + c.rightName + "</ins></th>"),
              std::string::npos);

    auto cmd = table.call_json("compare_table_files_cmd",
                               R"({"leftPath":)" + core::json::to_json((d / c.left).string()) + R"(,"rightPath":)" +
                                   core::json::to_json((d / c.right).string()) + "}");
    ASSERT_TRUE(cmd.ok) << cmd.text;
    EXPECT_NE(cmd.text.find(R"("rightHeader":)" + core::json::to_json(c.rightName) + R"(,"headerEqual":false})"),
              std::string::npos);
    EXPECT_NE(cmd.text.find(R"("diffHeaders":1})"), std::string::npos);
  }
}
