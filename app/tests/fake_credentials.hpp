/*
 * Puts a map behind the app's credential calls. install_fake_keyring gives the backend to the app
 * and returns the Shared state it works on, so a test can inspect entries or switch failures on
 * while the app holds the backend.
 */
#pragma once
// An in-memory keyring for the vault tests, with switches for the failures a real one shows.
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "paravonix/app/credential_vault.hpp"

struct FakeKeyring : paravonix::app::CredentialBackend {
  struct Shared {
    std::mutex m;
    std::map<std::pair<std::string, std::string>, std::string> entries;
    std::set<std::string> refuse_accounts;  // writes to these fail
    // While set, reads find nothing, writes fail and removes do nothing. The entries stay, so
    // clearing it brings them back.
    bool down = false;
  };
  std::shared_ptr<Shared> s;
  explicit FakeKeyring(std::shared_ptr<Shared> sh) : s(std::move(sh)) {}
  std::optional<std::string> read(const std::string& service, const std::string& account) override {
    std::lock_guard l(s->m);
    if (s->down) return std::nullopt;
    auto it = s->entries.find({service, account});
    if (it == s->entries.end()) return std::nullopt;
    return it->second;
  }
  bool write(const std::string& service, const std::string& account, std::string_view bytes) override {
    std::lock_guard l(s->m);
    // 2560 bytes still fit and 2561 are refused; a refused write leaves the earlier entry as it
    // was.
    if (s->down || s->refuse_accounts.count(account) || bytes.size() > 2560) return false;
    s->entries[{service, account}] = std::string(bytes);
    return true;
  }
  void remove(const std::string& service, const std::string& account) override {
    std::lock_guard l(s->m);
    if (!s->down) s->entries.erase({service, account});
  }
};

inline std::shared_ptr<FakeKeyring::Shared> install_fake_keyring() {
  auto sh = std::make_shared<FakeKeyring::Shared>();
  paravonix::app::set_credential_backend(std::make_unique<FakeKeyring>(sh));
  return sh;
}
