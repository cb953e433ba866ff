/*
 * Finds a policy file, turns it into an EffectivePolicy and bends the user's preferences to it.
 * load_enterprise_policy tries its candidates in order, and the first that can be read and parsed
 * wins whole; files are not merged. Failures along the way are not reported: without a usable file
 * the result is a default EffectivePolicy. Applying the policy to preferences is a separate call.
 */
#include "paravonix/core/policy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "paravonix/core/encoding.hpp"
#include "paravonix/core/file_io.hpp"
#include "paravonix/core/paths.hpp"

namespace paravonix::core {

namespace fs = std::filesystem;

namespace {

// stat follows links, so a link to a regular file is accepted.
bool is_regular(const fs::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// lstat also finds a dangling link, so one at an administrator's path still shuts out the
// environment variable.
bool exists_any(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

PolicySources default_policy_sources() {
  PolicySources s;
  if (const char* v = std::getenv(kPolicyPathVariable)) s.env_value = std::string(v);
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // If the link cannot be read, executable_dir stays unset and no file beside the program is
  // considered.
  if (!ec && exe.has_parent_path()) s.executable_dir = exe.parent_path();
  return s;
}

std::expected<EnterprisePolicy, std::string> parse_enterprise_policy(std::string_view text) {
  if (!is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  auto doc = json::parse_document(text);
  if (!doc) return std::unexpected(std::move(doc.error()));
  if (!doc->root.is_object()) return std::unexpected(json::invalid_type(doc->root, "struct EnterprisePolicy"));
  return json::from_json<EnterprisePolicy>(*doc);
}

// A field's presence locks it, not its value: disableUpdateChecks set to false still locks
// checkUpdates.
EffectivePolicy normalize_policy(const EnterprisePolicy& file, const fs::path& source) {
  EffectivePolicy p;
  p.active = true;
  if (file.disableUpdateChecks) {
    p.disableUpdateChecks = *file.disableUpdateChecks;
    p.lockedFields.emplace_back("checkUpdates");
  }
  if (file.disablePermanentDelete) {
    p.disablePermanentDelete = *file.disablePermanentDelete;
    p.lockedFields.emplace_back("permanentDelete");
  }
  if (file.enableAuditLog) {
    p.enableAuditLog = *file.enableAuditLog;
    p.lockedFields.emplace_back("enableAuditLog");
  }
  if (file.maxTextFileMb) {
    p.maxTextFileMb = clamp_text_file_mb(*file.maxTextFileMb);
    p.lockedFields.emplace_back("maxTextFileMb");
  }
  if (file.updateEndpointUrl) {
    std::string_view url = trim_unicode_space(*file.updateEndpointUrl);
    if (url.starts_with("https://") || url.starts_with("http://")) {
      p.updateEndpointUrl = std::string(url);
      p.lockedFields.emplace_back("updateEndpointUrl");
    }
  }
  p.sourcePath = display_path(source);
  if (file.organizationName) {
    std::string_view t = trim_unicode_space(*file.organizationName);
    if (!t.empty()) p.organizationName = std::string(t);
  }
  if (file.auditLogPath) {
    std::string_view t = trim_unicode_space(*file.auditLogPath);
    if (!t.empty()) p.auditLogPath = std::string(t);
  }
  return p;
}

EffectivePolicy load_enterprise_policy(const PolicySources& sources) {
  std::vector<fs::path> candidates;
  std::optional<fs::path> beside;
  if (sources.executable_dir) beside = *sources.executable_dir / kBesideExecutablePolicyName;
  // A file the administrator placed, even a broken one, shuts the variable out: otherwise a user lifts the
  // administrator's locks by naming a policy of their own.
  const bool admin_file = exists_any(sources.machine_path) || (beside && exists_any(*beside));
  // The variable's path goes first in the list, but it gets there only when neither administrator
  // path exists. A blank value is ignored.
  if (!admin_file && sources.env_value) {
    std::string_view v = trim_unicode_space(*sources.env_value);
    if (!v.empty() && is_valid_utf8(v)) candidates.emplace_back(std::string(v));
  }
  candidates.push_back(sources.machine_path);
  if (beside) candidates.push_back(*beside);
  for (const auto& c : candidates) {
    if (!is_regular(c)) continue;
    auto text = read_regular_file(c);
    if (!text) continue;
    auto parsed = parse_enterprise_policy(*text);
    // A broken file does not end the search: with a malformed machine policy, the one beside the
    // executable can still apply.
    if (!parsed) continue;
    return normalize_policy(*parsed, c);
  }
  return EffectivePolicy{};
}

EffectivePolicy load_enterprise_policy() { return load_enterprise_policy(default_policy_sources()); }

// Overrides only tighten: a policy value of false leaves the user's own choice as it is.
void apply_policy_overrides(const EffectivePolicy& policy, AppPreferences& prefs) {
  if (policy.disableUpdateChecks) {
    prefs.checkUpdates = false;
    prefs.allowAnonymousTelemetry = false;
  }
  if (policy.disablePermanentDelete) prefs.permanentDelete = false;
  if (policy.enableAuditLog) prefs.enableAuditLog = true;
  prefs.maxTextFileMb = clamp_text_file_mb(prefs.maxTextFileMb);
  // The smaller limit wins: a preference of 50 under a policy of 20 becomes 20, while a preference
  // of 10 stays 10.
  if (policy.maxTextFileMb) prefs.maxTextFileMb = std::min(prefs.maxTextFileMb, *policy.maxTextFileMb);
}

}  // namespace paravonix::core
