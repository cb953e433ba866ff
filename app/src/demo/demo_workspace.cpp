/*
 * Fills a demo folder in the workspace with samples for folder, text, merge, table, hex, picture
 * and Git comparison, and returns their display paths. ensure_demo_workspace drives it all: it
 * writes the fixed samples through write_demo_file, then paints and encodes two pictures, then has
 * git build a small repository. What is already on disk decides what gets created, so repeated
 * calls keep sample files a user has edited. A sample that cannot be written ends the run with an
 * error, while failed picture writes and git steps are passed over.
 */
#include "demo/demo_workspace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>

#include "paravonix/core/file_io.hpp"
#include "paravonix/core/paths.hpp"
#include "paravonix/core/process.hpp"

namespace paravonix::app {

namespace fs = std::filesystem;

namespace {

// git prints a few lines at most here; the output is not read.
constexpr std::size_t kDemoGitOutputCap = 1 << 20;

constexpr std::string_view kReadmeLeft = "# Paravonix Demo Release v1.0\n\nCore modules stable.\n";
constexpr std::string_view kReadmeRight =
    "# Paravonix Demo Release v1.1\n\nCore modules stable.\nAdded HarmonyOS PC & 3-Way Merge.\n";
constexpr std::string_view kTomlLeft = "[server]\nhost = \"0.0.0.0\"\nport = 8080\nworkers = 4\ntimeout_ms = 3000\n";
constexpr std::string_view kTomlRight =
    "[server]\nhost = \"0.0.0.0\"\nport = 9090\nworkers = 8\ntimeout_ms = 5000\ntls = true\n";
constexpr std::string_view kCommon = "export const APP_NAME = 'Paravonix';\nexport const MAX_RETRIES = 3;\n";
constexpr std::string_view kLegacy =
    "// Deprecated legacy v1 adapter\nexport function connectLegacy(): boolean { return true; }\n";
constexpr std::string_view kHarmony =
    "// New HarmonyOS 5 PC Bridge\nexport function connectHarmony(): string { return 'harmonyos-pc'; }\n";

constexpr std::string_view kServiceV1 =
    "// Payment gateway client v1.0\n"
    "export interface ChargeRequest {\n"
    "  orderId: string;\n"
    "  amountCents: number;\n"
    "  currency: 'CNY' | 'USD';\n"
    "}\n"
    "export async function processPayment(req: ChargeRequest): Promise<boolean> {\n"
    "  const timeoutMs = 3000;\n"
    "  console.log(`charge ${req.orderId}`);\n"
    "  if (req.amountCents <= 0) {\n"
    "    throw new Error('Invalid amount');\n"
    "  }\n"
    "  const endpoint = 'https://pay.example.invalid/v1/pay';\n"
    "  const res = await fetch(endpoint, {\n"
    "    method: 'POST',\n"
    "    body: JSON.stringify(req),\n"
    "    signal: AbortSignal.timeout(timeoutMs),\n"
    "  });\n"
    "  return res.ok;\n"
    "}\n";

// Keeps many lines of the first version, so a text comparison shows equal lines next to changed
// ones (timeoutMs 3000 and 5000) and added ones (idempotencyKey).
constexpr std::string_view kServiceV2 =
    "// Payment gateway client v2.0 (Idempotent + Audit)\n"
    "export interface ChargeRequest {\n"
    "  orderId: string;\n"
    "  amountCents: number;\n"
    "  currency: 'CNY' | 'USD' | 'EUR';\n"
    "  idempotencyKey: string;\n"
    "}\n"
    "export async function processPayment(req: ChargeRequest): Promise<boolean> {\n"
    "  const timeoutMs = 5000;\n"
    "  console.info(`[audit] charge ${req.orderId} key=${req.idempotencyKey}`);\n"
    "  if (req.amountCents <= 0) {\n"
    "    throw new Error('Amount must be positive');\n"
    "  }\n"
    "  const endpoint = 'https://pay.example.invalid/v2/pay/charge';\n"
    "  const res = await fetch(endpoint, {\n"
    "    method: 'POST',\n"
    "    headers: { 'Idempotency-Key': req.idempotencyKey },\n"
    "    body: JSON.stringify(req),\n"
    "    signal: AbortSignal.timeout(timeoutMs),\n"
    "  });\n"
    "  return res.status === 200 || res.status === 201;\n"
    "}\n";

// One template for base, left and right, so the files differ only in the values passed. Left
// changes the service and maxConnections (100 to 250); right changes maxConnections (100 to 500),
// ttlSeconds and logLevel. Both sides thus collide on maxConnections alone. The strings go in
// without JSON escaping, so they must not need it.
std::string merge_json(std::string_view service, int maxConnections, int ttl, std::string_view level) {
  std::string s = "{\n  \"service\": \"";
  s += service;
  s += "\",\n  \"port\": 8080,\n  \"maxConnections\": " + std::to_string(maxConnections) +
       ",\n  \"cache\": {\n    \"enabled\": true,\n    \"ttlSeconds\": " + std::to_string(ttl) +
       "\n  },\n  \"logLevel\": \"";
  s += level;
  s += "\"\n}\n";
  return s;
}

constexpr std::string_view kPricingQ3 =
    "SKU,Product,Category,Price,Stock,Region\n"
    "PV-101,Lumora Standard,Desktop,199.00,500,CN\n"
    "PV-102,Lumora Pro,Desktop,399.00,320,Global\n"
    "PV-103,Kestrel Enterprise,Database,899.00,120,CN\n"
    "PV-104,Tidemark CLI,Tools,99.00,40,CN\n"
    "PV-105,Quillo Pro,Productivity,129.00,980,Global\n";
// Against Q3, rows PV-101 and PV-102 swap places, PV-104 is gone and PV-106 is new. PV-103 changes
// in price, stock and region, PV-102 and PV-105 only in stock, and PV-101 not at all. Matching by
// SKU therefore gives a different result from matching by row position.
constexpr std::string_view kPricingQ4 =
    "SKU,Product,Category,Price,Stock,Region\n"
    "PV-102,Lumora Pro,Desktop,399.00,450,Global\n"
    "PV-101,Lumora Standard,Desktop,199.00,500,CN\n"
    "PV-103,Kestrel Enterprise,Database,949.00,180,Global\n"
    "PV-105,Quillo Pro,Productivity,129.00,1200,Global\n"
    "PV-106,Lumora HarmonyOS PC,Desktop,299.00,600,CN\n";

// Texts ending in 1 form the first commit. Those ending in 2, together with kGitCompare, form the
// second one on the feature branch.
constexpr std::string_view kGitReadme1 =
    "# Paravonix Git Demo\n\nVersion: 1.0.0\nModules: Folder, Text, 3-Way Merge, Table, Hex, Picture\n";
constexpr std::string_view kGitRouter1 =
    "export type Route = 'home' | 'folder' | 'text' | 'merge';\n"
    "\n"
    "export function resolveRoute(name: string): Route {\n"
    "  if (name === 'folder' || name === 'text' || name === 'merge') return name;\n"
    "  return 'home';\n"
    "}\n";
constexpr std::string_view kGitRelease1 =
    "{\n  \"version\": \"1.0.0\",\n  \"channel\": \"stable\",\n  \"gitCompare\": false\n}\n";
constexpr std::string_view kGitReadme2 =
    "# Paravonix Git Demo\n\nVersion: 1.0.1\nModules: Folder, Text, 3-Way Merge, Table, Hex, Picture, Git Compare\n"
    "Highlights: Branch/Commit diff, Clipboard compare, Duplicate finder\n";
constexpr std::string_view kGitRouter2 =
    "export type Route = 'home' | 'folder' | 'text' | 'merge' | 'git';\n"
    "\n"
    "export function resolveRoute(name: string): Route {\n"
    "  if (name === 'folder' || name === 'text' || name === 'merge' || name === 'git') {\n"
    "    return name;\n"
    "  }\n"
    "  return 'home';\n"
    "}\n";
constexpr std::string_view kGitCompare =
    "export interface GitDiffSummary {\n"
    "  leftRef: string;\n"
    "  rightRef: string;\n"
    "  changedFiles: number;\n"
    "}\n"
    "\n"
    "export function formatRefPair(left: string, right: string): string {\n"
    "  return `${left}..${right}`;\n"
    "}\n";
constexpr std::string_view kGitRelease2 =
    "{\n  \"version\": \"1.0.1\",\n  \"channel\": \"stable\",\n  \"gitCompare\": true,\n  \"duplicateFinder\": true\n}\n";
constexpr std::string_view kGitStatusLine = "Status: Working tree preview ready\n";

core::CoreError io_error(int err) { return core::CoreError::io(std::error_code(err, std::system_category())); }

// A plain overwrite (the Git step's later revisions); failures are the caller's to ignore.
bool overwrite_file(const fs::path& p, std::string_view bytes) {
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  // O_NOFOLLOW makes the open fail if the path itself is a symbolic link, so its target is not
  // truncated.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  bool ok = core::write_all(fd, bytes).has_value();
  // close comes first in the expression so that it runs even after a failed write.
  return ::close(fd) == 0 && ok;
}

// Appends one PNG chunk: length, 4-byte type, data, CRC. The length counts the data only, while
// the CRC covers type and data. An empty IEND thus has length 0 and a CRC over its four type
// letters.
void put_chunk(std::string& out, const char* type, std::string_view data) {
  // PNG numbers are stored with the highest byte first: 13 becomes 00 00 00 0D.
  auto be32 = [&](std::uint32_t v) {
    out.push_back(static_cast<char>(v >> 24));
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
  };
  be32(static_cast<std::uint32_t>(data.size()));
  // Kept as an index, because the appends below may move the buffer; the pointer for the CRC is
  // taken after them.
  const std::size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
  be32(static_cast<std::uint32_t>(crc));
}

void remove_git_dir(const fs::path& repo) {
  std::error_code ec;
  fs::remove_all(repo / ".git", ec);
}

// Builds two commits on two branches plus one uncommitted change. A repository whose HEAD resolves
// is left as it is, so later calls do not disturb it.
void build_demo_repo(const fs::path& repo) {
  std::error_code ec;
  if (fs::exists(repo / ".git", ec)) {
    // HEAD does not resolve when an earlier run got through init but never made a commit. Such a
    // .git is removed and built anew.
    switch (run_demo_git(repo, {"rev-parse", "--verify", "HEAD"})) {
      case DemoGitOutcome::ok: return;
      // Without a runnable git nothing can be checked or rebuilt: keep whatever is there.
      case DemoGitOutcome::notRun: return;
      case DemoGitOutcome::failed: remove_git_dir(repo); break;
    }
  }
  fs::create_directories(repo, ec);
  if (ec) return;
  if (run_demo_git(repo, {"init"}) != DemoGitOutcome::ok) return;
  // Set before the first commit, so the branch is called main whatever default name the installed
  // git uses.
  run_demo_git(repo, {"symbolic-ref", "HEAD", "refs/heads/main"});
  // A local identity lets the commits succeed on a machine where git has no user configured.
  run_demo_git(repo, {"config", "user.name", "Paravonix Demo"});
  run_demo_git(repo, {"config", "user.email", "demo@paravonix.localhost"});
  // Without line ending conversion the committed bytes equal the sample texts on every setup.
  run_demo_git(repo, {"config", "core.autocrlf", "false"});
  run_demo_git(repo, {"config", "commit.gpgsign", "false"});
  run_demo_git(repo, {"config", "tag.gpgsign", "false"});
  (void)write_demo_file(repo / "README.md", kGitReadme1);
  (void)write_demo_file(repo / "src" / "router.ts", kGitRouter1);
  (void)write_demo_file(repo / "config" / "release.json", kGitRelease1);
  // The results of the three writes above are not checked. If none of the files could be made,
  // commit has nothing to record and fails, and removing .git lets the next call start over.
  if (run_demo_git(repo, {"add", "."}) != DemoGitOutcome::ok ||
      run_demo_git(repo, {"commit", "-m", "chore: initial v1.0.0 release"}) != DemoGitOutcome::ok) {
    remove_git_dir(repo);
    return;
  }
  run_demo_git(repo, {"tag", "v1.0.0"});
  // The branch starts at the tagged commit, and main stays there, so the two branches can be
  // compared.
  if (run_demo_git(repo, {"checkout", "-b", "feature/v1.0.1"}) != DemoGitOutcome::ok) return;
  // overwrite_file is needed here: write_demo_file would skip the three files that already exist
  // from the first commit.
  overwrite_file(repo / "README.md", kGitReadme2);
  overwrite_file(repo / "src" / "router.ts", kGitRouter2);
  overwrite_file(repo / "src" / "git_compare.ts", kGitCompare);
  overwrite_file(repo / "config" / "release.json", kGitRelease2);
  run_demo_git(repo, {"add", "."});
  run_demo_git(repo, {"commit", "-m", "feat: add Git branch compare and duplicate finder"});
  // Comes after the last commit and is not added, so the working tree differs from HEAD by one
  // line in README.md.
  overwrite_file(repo / "README.md", std::string(kGitReadme2) + std::string(kGitStatusLine));
}

}  // namespace

// Creates the file with its parent folders, or reports success without touching anything if the
// path exists, whatever it contains.
core::CoreResult<void> write_demo_file(const fs::path& path, std::string_view bytes) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link with a missing target also counts as
  // existing.
  if (fs::exists(fs::symlink_status(path, ec))) return {};
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(core::CoreError::io(ec));
  // O_EXCL: a file made meanwhile (a second call at the same time) is kept, never truncated.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return {};
    return std::unexpected(io_error(errno));
  }
  bool ok = core::write_all(fd, bytes).has_value();
  // errno is saved before close, which may overwrite it. A close error counts only when the write
  // went well, so the first error is the one reported.
  int err = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) return std::unexpected(io_error(err));
  return {};
}

// Returns rows from top to bottom with 4 bytes per pixel, the layout encode_png_rgba expects. The
// before and after pictures differ only inside the right card.
std::vector<unsigned char> paint_demo_picture(bool after) {
  constexpr int W = kDemoCanvasWidth, H = kDemoCanvasHeight;
  std::vector<unsigned char> px(static_cast<std::size_t>(W) * H * 4);
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      // The background gradient in whole-number arithmetic: at x = 160, y = 100 it is 28 + 20 =
      // 48, 34 + 23 = 57 and 58 + 30 = 88. That point lies in the gap between the two cards, so
      // the colour stays.
      int r = 28 + x / 8, g = 34 + (y * 46) / 200, b = 58 + ((x + y) * 60) / 520;
      // A header band fills rows 0 to 31. Two cards share rows 52 to 169, at columns 20 to 139 and
      // 170 to 295.
      if (y <= 31) {
        r = 38, g = 46, b = 68;
      } else if (y >= 52 && y <= 169) {
        if (x >= 20 && x <= 139) r = 52, g = 92, b = 198;
        else if (x >= 170 && x <= 295) {
          if (after) r = 220, g = 74, b = 88;
          else r = 56, g = 148, b = 108;
        }
      }
      // A disc around (235, 110). As 577 is 24 * 24 + 1, a point exactly 24 away still belongs to
      // it. It comes after the cards because it is painted over the right one.
      if (after && (x - 235) * (x - 235) + (y - 110) * (y - 110) < 577) r = 250, g = 204, b = 21;
      // The cast makes the whole index size_t arithmetic. Pixel x = 2, y = 1 starts at byte (W +
      // 2) * 4.
      auto* p = &px[(static_cast<std::size_t>(y) * W + x) * 4];
      p[0] = static_cast<unsigned char>(r);
      p[1] = static_cast<unsigned char>(g);
      p[2] = static_cast<unsigned char>(b);
      p[3] = 255;
    }
  }
  return px;
}

// Needs at least width * height * 4 bytes in rgba. Returns an empty string if compression fails,
// which the caller must check before writing a file.
std::string encode_png_rgba(const std::vector<unsigned char>& rgba, int width, int height) {
  std::string raw;
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  // Each row grows by one byte, because PNG puts a filter type in front of every row.
  raw.reserve((stride + 1) * height);
  for (int y = 0; y < height; ++y) {
    raw.push_back('\0');  // filter type None
    raw.append(reinterpret_cast<const char*>(rgba.data() + y * stride), stride);
  }
  // compressBound gives the largest size the result can have. compress2 then sets zlen to the real
  // size, so the buffer has to be cut down to it.
  uLongf zlen = compressBound(static_cast<uLong>(raw.size()));
  std::string z(zlen, '\0');
  if (compress2(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
    return {};
  z.resize(zlen);
  std::string out("\x89PNG\r\n\x1a\n", 8);
  // IHDR is 13 bytes: width and height in 4 bytes each, highest byte first, then five single-byte
  // settings.
  std::string ihdr;
  for (std::uint32_t v : {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)})
    for (int s = 24; s >= 0; s -= 8) ihdr.push_back(static_cast<char>(v >> s));
  ihdr += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, deflate, no interlace
  put_chunk(out, "IHDR", ihdr);
  put_chunk(out, "IDAT", z);
  put_chunk(out, "IEND", {});
  return out;
}

// Left is 261 bytes: 24 of header, 221 of pattern, 4 marker bytes and 12 of closing text. Right
// has the same start with five bytes replaced and ten more at the end, 271 in all, so a hex
// comparison shows both changed and added bytes.
std::string demo_hex_bytes(bool right) {
  std::string b = "PVIFF";
  // The explicit length keeps the zero bytes; as a plain C string this literal would end at once.
  b += std::string("\x00\x01\x00", 3);
  b += "HEADER_V1_2026";
  b += std::string("\x00\x00", 2);
  // The values wrap at 256: i = 82 gives 253 and i = 83 gives 0.
  for (int i = 0; i <= 220; ++i) b.push_back(static_cast<char>((3 * i + 7) % 256));
  b += "\xDE\xAD\xBE\xEF";
  b += "END_OF_IMAGE";
  if (right) {
    // These offsets depend on the layout above. Byte 16 is the 1 in HEADER_V1, so the right side
    // reads HEADER_V2. The pattern starts at 24, so bytes 48, 49 and 96 belong to it and were 79,
    // 82 and 223.
    b[6] = '\x02';
    b[16] = '2';
    b[48] = '\xFF';
    b[49] = '\xFE';
    b[96] = '\x42';
    b += "_SIGNED_OK";
  }
  return b;
}

// Keeps a git that could not start apart from a git that ran and failed, because build_demo_repo
// deletes .git only in the second case.
DemoGitOutcome run_demo_git(const fs::path& repo, const std::vector<std::string>& args) {
  core::ProcessSpec spec;
  spec.program = "git";
  // The -c options must stand before the subcommand, so args follow them. They turn signing off
  // even where the user's own configuration demands it, which could otherwise ask for a key.
  spec.args = {"-c", "commit.gpgsign=false", "-c", "tag.gpgsign=false"};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  spec.cwd = repo;
  spec.env_set = {{"GIT_TERMINAL_PROMPT", "0"}};
  // With these variables inherited, git would work on some other repository or index instead of
  // the one in cwd.
  spec.env_unset = {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "LC_ALL"};
  auto run = core::run_process(spec, kDemoGitOutputCap);
  // Could not start (no git on PATH, folder gone): nothing ran, so nothing may be judged by it.
  if (!run) return DemoGitOutcome::notRun;
  return run->exit_code == 0 ? DemoGitOutcome::ok : DemoGitOutcome::failed;
}

std::expected<DemoPathsDto, std::string> ensure_demo_workspace(const fs::path& workspace) {
  const fs::path demo = workspace / "demo";
  const fs::path fl = demo / "release-v1.0", fr = demo / "release-v1.1";
  const fs::path text = demo / "text", merge = demo / "merge", table = demo / "table", hex = demo / "hex",
                 images = demo / "images", git = demo / "git-repo";
  struct Sample {
    fs::path path;
    std::string bytes;
  };
  const std::vector<Sample> samples = {
      {fl / "README.md", std::string(kReadmeLeft)},
      {fr / "README.md", std::string(kReadmeRight)},
      {fl / "config" / "app.toml", std::string(kTomlLeft)},
      {fr / "config" / "app.toml", std::string(kTomlRight)},
      {fl / "src" / "common.ts", std::string(kCommon)},
      {fr / "src" / "common.ts", std::string(kCommon)},
      {fl / "src" / "legacy_adapter.ts", std::string(kLegacy)},
      {fr / "src" / "harmony_bridge.ts", std::string(kHarmony)},
      {text / "service_v1.ts", std::string(kServiceV1)},
      {text / "service_v2.ts", std::string(kServiceV2)},
      {merge / "config.base.json", merge_json("order-engine", 100, 60, "info")},
      {merge / "config.left.json", merge_json("order-engine-cn", 250, 60, "info")},
      {merge / "config.right.json", merge_json("order-engine", 500, 180, "warn")},
      {table / "pricing_q3.csv", std::string(kPricingQ3)},
      {table / "pricing_q4.csv", std::string(kPricingQ4)},
      {hex / "firmware_v1.bin", demo_hex_bytes(false)},
      {hex / "firmware_v2.bin", demo_hex_bytes(true)},
  };
  // Stops at the first failure. Samples written before it stay, and the next call skips them and
  // goes on.
  for (const auto& s : samples) {
    auto w = write_demo_file(s.path, s.bytes);
    if (!w) return std::unexpected(core::display_core_error(w.error()));
  }
  const fs::path before = images / "ui_before.png", after = images / "ui_after.png";
  std::error_code ec;
  // Both pictures must be there. If one is missing, both are painted again, so the pair matches
  // even when the other had been edited.
  if (!(fs::is_regular_file(before, ec) && fs::is_regular_file(after, ec))) {
    fs::create_directories(images, ec);
    if (ec) return std::unexpected(core::display_core_error(core::CoreError::io(ec)));
    for (bool is_after : {false, true}) {
      std::string png = encode_png_rgba(paint_demo_picture(is_after), kDemoCanvasWidth, kDemoCanvasHeight);
      if (!png.empty()) (void)core::atomic_write_file(is_after ? after : before, png);
    }
  }
  // Gives no result: without git the other samples are still usable, and the returned git path may
  // then have no repository behind it.
  build_demo_repo(git);
  auto d = [](const fs::path& p) { return core::display_path(p); };
  // The values are matched by position, so their order must follow the fields of DemoPathsDto;
  // note left, base, right for the merge. config.merged.json is only named as a path and is not
  // created here.
  return DemoPathsDto{d(fl), d(fr), d(text / "service_v1.ts"), d(text / "service_v2.ts"),
                      d(merge / "config.left.json"), d(merge / "config.base.json"), d(merge / "config.right.json"),
                      d(merge / "config.merged.json"), d(table / "pricing_q3.csv"), d(table / "pricing_q4.csv"),
                      d(hex / "firmware_v1.bin"), d(hex / "firmware_v2.bin"), d(before), d(after), d(git)};
}

}  // namespace paravonix::app
