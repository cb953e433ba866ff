// The keyring as the Secret Service of the session bus (libsecret).
#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "paravonix/app/credential_vault.hpp"

namespace paravonix::app {

namespace {

// One limit covers a whole backend operation: the check for an unlocked collection and the lookup,
// store or clear after it share one Deadline, so together they get 10 seconds.
constexpr auto kCallLimit = std::chrono::seconds(10);

const SecretSchema* schema() {
  // Static, because callers receive a bare pointer to it. With the DONT_MATCH_NAME flag, items are
  // found by service and account alone; the entry with the null name ends the attribute list.
  static const SecretSchema s = {"invalid.paravonix.app.Credential",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// Without a session bus libsecret would try to autolaunch one; we only talk to a bus that exists.
bool session_bus_present() {
  if (const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS"); a && *a) return true;
  if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r) {
    std::error_code ec;
    // The error_code overload turns a failed check into false instead of an exception.
    return std::filesystem::exists(std::filesystem::path(r) / "bus", ec);
  }
  return false;
}

// Cancels the call when it outlives the limit (a keyring that shows an unlock prompt nobody answers).
class Deadline {
 public:
  // The predicate is tested before the first wait, so a done_ set before the thread gets that far
  // is still seen, and a spurious wakeup does not cancel the call.
  Deadline() : cancellable_(g_cancellable_new()), thread_([this] {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, kCallLimit, [this] { return done_; })) g_cancellable_cancel(cancellable_);
  }) {}
  ~Deadline() {
    {
      std::lock_guard lock(m_);
      done_ = true;
    }
    cv_.notify_all();
    // Join before the unref: the thread may be cancelling at this moment and still needs the
    // object.
    thread_.join();
    g_object_unref(cancellable_);
  }
  GCancellable* get() const { return cancellable_; }

 private:
  GCancellable* cancellable_;
  std::mutex m_;
  std::condition_variable cv_;
  bool done_ = false;
  // Declared last so that it starts after the mutex, the condition variable and done_ exist; the
  // thread uses them at once.
  std::thread thread_;
};

// A locked default collection would raise a prompt: treat it as a keyring that cannot answer.
bool default_collection_unlocked(GCancellable* c) {
  GError* err = nullptr;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_NONE, c, &err);
  if (!svc) {
    if (err) g_error_free(err);
    return false;
  }
  SecretCollection* coll = secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, c, &err);
  bool ok = coll && !secret_collection_get_locked(coll);
  if (coll) g_object_unref(coll);
  if (err) g_error_free(err);
  g_object_unref(svc);
  return ok;
}

// Holds no state. Read, write and remove take the same steps: look for a bus, start a Deadline,
// check the collection, make one libsecret call. Failures come back as nullopt, false or nothing,
// so a caller cannot tell a missing entry from a keyring that did not answer.
class SecretServiceBackend final : public CredentialBackend {
 public:
  std::optional<std::string> read(const std::string& service, const std::string& account) override {
    if (!session_bus_present()) return std::nullopt;
    Deadline d;
    if (!default_collection_unlocked(d.get())) return std::nullopt;
    GError* err = nullptr;
    SecretValue* v = secret_password_lookup_binary_sync(schema(), d.get(), &err, "service", service.c_str(),
                                                        "account", account.c_str(), nullptr);
    if (err) g_error_free(err);
    if (!v) return std::nullopt;
    gsize len = 0;
    const gchar* bytes = secret_value_get(v, &len);
    // Copied by length, so zero bytes survive, and before the unref, since the bytes belong to v.
    std::string out(bytes ? bytes : "", bytes ? len : 0);
    secret_value_unref(v);
    return out;
  }

  bool write(const std::string& service, const std::string& account, std::string_view bytes) override {
    if (!session_bus_present()) return false;
    Deadline d;
    if (!default_collection_unlocked(d.get())) return false;
    GError* err = nullptr;
    SecretValue* v = secret_value_new(bytes.data(), gssize(bytes.size()), "application/octet-stream");
    std::string label = account + "." + service;
    // The label is only for display. Service and account identify the item, so storing the same
    // pair again replaces it.
    gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), v, d.get(), &err,
                                                    "service", service.c_str(), "account", account.c_str(), nullptr);
    secret_value_unref(v);
    if (err) g_error_free(err);
    return ok;
  }

  void remove(const std::string& service, const std::string& account) override {
    if (!session_bus_present()) return;
    Deadline d;
    if (!default_collection_unlocked(d.get())) return;
    GError* err = nullptr;
    secret_password_clear_sync(schema(), d.get(), &err, "service", service.c_str(), "account", account.c_str(), nullptr);
    if (err) g_error_free(err);
  }
};

}  // namespace

std::unique_ptr<CredentialBackend> make_secret_service_backend() { return std::make_unique<SecretServiceBackend>(); }

}  // namespace paravonix::app
