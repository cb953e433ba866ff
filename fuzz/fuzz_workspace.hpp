#pragma once
// A fresh workspace folder per input for the targets that read workspace files, with the keyring replaced by one
// that takes nothing, so every secret lives in the workspace's vault.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "paravonix/app/credential_vault.hpp"
#include "scratch_dir.hpp"

namespace paravonix::fuzz {

class NoKeyring final : public app::CredentialBackend {
 public:
  std::optional<std::string> read(const std::string&, const std::string&) override { return std::nullopt; }
  bool write(const std::string&, const std::string&, std::string_view) override { return false; }
  void remove(const std::string&, const std::string&) override {}
};

inline std::filesystem::path fresh_workspace() {
  static const bool keyring_replaced = [] {
    app::set_credential_backend(std::make_unique<NoKeyring>());
    return true;
  }();
  (void)keyring_replaced;
  const std::filesystem::path ws = scratch_dir() / "workspace";
  std::error_code ec;
  std::filesystem::remove_all(ws, ec);
  std::filesystem::create_directories(ws);
  return ws;
}

}  // namespace paravonix::fuzz
