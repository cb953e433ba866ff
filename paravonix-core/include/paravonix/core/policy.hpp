#pragma once
// The enterprise policy: a machine-wide file that forces and locks preferences, turns the audit log on and caps
// the text size limit. Loaded once at start; the held form is EffectivePolicy.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "paravonix/core/json.hpp"
#include "paravonix/core/session_store.hpp"

namespace paravonix::core {

// The policy file. Every key is optional and null counts as absent.
struct EnterprisePolicy {
  std::optional<std::string> organizationName;
  std::optional<bool> disableUpdateChecks;
  std::optional<bool> disablePermanentDelete;
  std::optional<bool> enableAuditLog;
  std::optional<std::string> auditLogPath;
  std::optional<std::uint32_t> maxTextFileMb;
  std::optional<std::string> updateEndpointUrl;
};
PARAVONIX_RECORD(EnterprisePolicy, PV_FIELD(organizationName, pj::def), PV_FIELD(disableUpdateChecks, pj::def),
                 PV_FIELD(disablePermanentDelete, pj::def), PV_FIELD(enableAuditLog, pj::def),
                 PV_FIELD(auditLogPath, pj::def), PV_FIELD(maxTextFileMb, pj::def),
                 PV_FIELD(updateEndpointUrl, pj::def));

// The held, normalised policy; also the record the interface receives (EffectivePolicyDto).
struct EffectivePolicy {
  bool active = false;
  std::optional<std::string> sourcePath;
  std::optional<std::string> organizationName;
  bool disableUpdateChecks = false;
  bool disablePermanentDelete = false;
  bool enableAuditLog = false;
  std::optional<std::string> auditLogPath;
  std::optional<std::uint32_t> maxTextFileMb;
  std::optional<std::string> updateEndpointUrl;
  std::vector<std::string> lockedFields;

  bool operator==(const EffectivePolicy&) const = default;
};
PARAVONIX_RECORD(EffectivePolicy, PV_FIELD(active, pj::def), PV_FIELD(sourcePath, pj::def),
                 PV_FIELD(organizationName, pj::def), PV_FIELD(disableUpdateChecks, pj::def),
                 PV_FIELD(disablePermanentDelete, pj::def), PV_FIELD(enableAuditLog, pj::def),
                 PV_FIELD(auditLogPath, pj::def), PV_FIELD(maxTextFileMb, pj::def),
                 PV_FIELD(updateEndpointUrl, pj::def), PV_FIELD(lockedFields, pj::def));
using EffectivePolicyDto = EffectivePolicy;

// The machine policy file; root-owned on a managed machine.
inline constexpr const char* kMachinePolicyPath = "/etc/paravonix/policy.json";
inline constexpr const char* kPolicyPathVariable = "PARAVONIX_POLICY_PATH";
inline constexpr const char* kBesideExecutablePolicyName = "paravonix-policy.json";

// Where the policy may come from. The administrator's files (the machine file, the file beside the executable)
// win whenever either exists: the environment variable is honoured only where neither does, so that a user
// cannot lift the administrator's locks with it.
struct PolicySources {
  std::optional<std::string> env_value;  // PARAVONIX_POLICY_PATH as read (untrimmed)
  std::filesystem::path machine_path = kMachinePolicyPath;
  std::optional<std::filesystem::path> executable_dir;
};
PolicySources default_policy_sources();

// Parses one policy file's text; the message when it is not a valid policy.
std::expected<EnterprisePolicy, std::string> parse_enterprise_policy(std::string_view text);
EffectivePolicy normalize_policy(const EnterprisePolicy& file, const std::filesystem::path& source);

// Never fails, writes and logs nothing; the inactive record when no candidate is usable.
EffectivePolicy load_enterprise_policy(const PolicySources& sources);
EffectivePolicy load_enterprise_policy();

// Forces and clamps the preferences as the policy says (also clamps maxTextFileMb without a policy).
void apply_policy_overrides(const EffectivePolicy& policy, AppPreferences& prefs);

}  // namespace paravonix::core
