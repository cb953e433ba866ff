#pragma once
// Remote profiles in remote_profiles.json (secrets in the vault), remote paths, and the connection test.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/remote/profile.hpp"
#include "paravonix/remote/remote_fs.hpp"

namespace paravonix::app {

// The application identifier followed by ".remote".
inline constexpr const char* kRemoteService = "invalid.paravonix.app.remote";

std::filesystem::path remote_profiles_path(const std::filesystem::path& workspace);
std::vector<remote::RemoteProfile> load_remote_profiles(const std::filesystem::path& workspace, bool portable);
std::expected<void, std::string> save_remote_profiles(const std::filesystem::path& workspace,
                                                      const std::vector<remote::RemoteProfile>& list);
std::expected<remote::RemoteProfile, std::string> save_remote_profile(const std::filesystem::path& workspace,
                                                                      bool portable, remote::RemoteProfile profile,
                                                                      const std::optional<remote::RemoteSecret>& secret);
std::expected<bool, std::string> delete_remote_profile(const std::filesystem::path& workspace, bool portable,
                                                       const std::string& id);

remote::RemoteSecret load_remote_secret(const std::filesystem::path& workspace, bool portable, const std::string& id);

struct ResolvedRemotePath {
  remote::RemoteProfile profile;
  remote::RemoteSecret secret;
  std::string path;
};
std::expected<ResolvedRemotePath, std::string> resolve_remote_path(const std::filesystem::path& workspace,
                                                                   bool portable, std::string_view path);

std::expected<remote::RemoteTestResult, std::string> test_remote_profile(
    const std::filesystem::path& workspace, bool portable, const remote::RemoteProfile& profile,
    const std::optional<remote::RemoteSecret>& secret);

}  // namespace paravonix::app
