#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>

#include "document/document_messages.hpp"
#include "document/text_util.hpp"
#include "paravonix/core/document.hpp"
#include "paravonix/core/process.hpp"

namespace paravonix::core {

namespace {

constexpr std::uint64_t kMaxPdfBytes = 64ull << 20;
constexpr std::size_t kHeaderWindow = 1024;
constexpr unsigned kMaxPdfWorkers = 4;
// Text of a 64 MiB PDF stays far below this; more means something is wrong.
constexpr std::size_t kMaxHelperOutput = 512ull << 20;

std::atomic<unsigned> pdf_workers_running{0};

std::mutex& helper_mutex() {
  static std::mutex m;
  return m;
}
std::string& helper_override() {
  static std::string p;
  return p;
}

std::string helper_path() {
  {
    std::lock_guard lock(helper_mutex());
    if (!helper_override().empty()) return helper_override();
  }
  // Only ever beside this program: never a relative name that the working folder could supply.
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  const std::string exe(buf, static_cast<std::size_t>(n));
  const auto slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  return exe.substr(0, slash) + "/paravonix-pdf-text";
}

CoreError perr(std::string m) { return CoreError::parse(std::move(m)); }
std::string marked(std::string_view tmpl) { return docmsg::fill(tmpl, {docmsg::kPdfEncryptedMarker}); }

struct Slot {
  bool held = false;
  ~Slot() {
    if (held) pdf_workers_running.fetch_sub(1);
  }
};

enum class HelperEnd { Finished, Crashed, TimedOut, Failed };

struct HelperRun {
  HelperEnd end = HelperEnd::Failed;
  int exitCode = -1;
  std::string out;
  std::string spawnError;
};

// The helper gets the request on standard input; its standard error is not read. One that lingers
// past the time limit is killed; it is always reaped.
HelperRun run_helper(std::string& input, std::uint64_t timeoutSecs) {
  HelperRun r;
  const std::string path = helper_path();
  if (path.empty()) {
    r.spawnError = std::strerror(ENOENT);
    return r;
  }
  ProcessSpec spec;
  spec.program = path;
  spec.stdin_data = std::move(input);
  spec.discard_stderr = true;
  spec.time_limit = std::chrono::seconds(timeoutSecs);
  auto run = run_process(spec, kMaxHelperOutput);
  // the request carries the password
  std::fill(spec.stdin_data->begin(), spec.stdin_data->end(), '\0');
  if (!run) {
    r.spawnError = run.error().message();
    return r;
  }
  if (run->timed_out) r.end = HelperEnd::TimedOut;
  else if (run->over_cap) r.end = HelperEnd::Failed;
  else if (run->term_signal != 0) r.end = HelperEnd::Crashed;
  else {
    r.end = HelperEnd::Finished;
    r.exitCode = run->exit_code;
  }
  r.out = std::move(run->out);
  return r;
}

bool mentions_encryption(std::string d) {
  for (char& c : d)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return d.find("encrypt") != std::string::npos || d.find("password") != std::string::npos ||
         d.find("decrypt") != std::string::npos;
}

}  // namespace

void set_pdf_helper_path(std::string path) {
  std::lock_guard lock(helper_mutex());
  helper_override() = std::move(path);
}

CoreResult<std::string> extract_pdf_text(ByteView bytes, const std::optional<std::string>& password,
                                         std::uint64_t timeout_secs) {
  if (bytes.size() > kMaxPdfBytes) return std::unexpected(CoreError::too_large(std::string(docmsg::kPdfTooLarge)));
  const std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min(bytes.size(), kHeaderWindow));
  const auto offset = head.find("%PDF-");
  if (offset == std::string_view::npos) return std::unexpected(perr(std::string(docmsg::kPdfNotValid)));

  Slot slot;
  if (pdf_workers_running.fetch_add(1) >= kMaxPdfWorkers) {
    pdf_workers_running.fetch_sub(1);
    return std::unexpected(perr(std::string(docmsg::kPdfTooMany)));
  }
  slot.held = true;
  const std::uint64_t limit = std::clamp<std::uint64_t>(timeout_secs, 1, 120);
  const bool hasPassword = password && !password->empty();

  std::string input = "PVPDF1 " + std::to_string(hasPassword ? static_cast<long long>(password->size()) : -1LL) +
                      " " + std::to_string(offset) + "\n";
  input.reserve(input.size() + (hasPassword ? password->size() : 0) + bytes.size());
  if (hasPassword) input += *password;
  input.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  HelperRun run = run_helper(input, limit);

  switch (run.end) {
    case HelperEnd::TimedOut:
      return std::unexpected(perr(docmsg::fill(docmsg::kPdfTimeout, {std::to_string(limit)})));
    case HelperEnd::Crashed:
      return std::unexpected(perr(std::string(docmsg::kPdfUnsupported)));
    case HelperEnd::Failed:
      if (!run.spawnError.empty())
        return std::unexpected(CoreError::internal(docmsg::fill(docmsg::kPdfSpawnFailed, {run.spawnError})));
      return std::unexpected(perr(std::string(docmsg::kPdfWorkerGone)));
    case HelperEnd::Finished: break;
  }
  if (run.exitCode != 0 || run.out.empty()) return std::unexpected(perr(std::string(docmsg::kPdfWorkerGone)));
  const char status = run.out.front();
  std::string payload = run.out.substr(1);
  switch (status) {
    case 'L': return std::unexpected(perr(marked(docmsg::kPdfEncrypted)));
    case 'W': return std::unexpected(perr(marked(hasPassword ? docmsg::kPdfWrongPassword : docmsg::kPdfEncrypted)));
    case 'E':
      if (mentions_encryption(payload)) return std::unexpected(perr(marked(docmsg::kPdfEncrypted)));
      return std::unexpected(perr(docmsg::fill(docmsg::kPdfReaderError, {payload})));
    case 'T': break;
    default: return std::unexpected(perr(std::string(docmsg::kPdfWorkerGone)));
  }
  std::string text;
  text.reserve(payload.size());
  for (const char c : payload) {
    if (c == '\f') text += "\n\n";
    else text.push_back(c);
  }
  payload.clear();
  if (doctext::trim_unicode_space(text).empty()) return std::unexpected(perr(std::string(docmsg::kPdfNoTextLayer)));
  // The helper's text is UTF-8 from the library; keep it valid whatever happens.
  return doctext::utf8_lossy(text);
}

}  // namespace paravonix::core
