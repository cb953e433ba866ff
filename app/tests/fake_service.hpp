/*
 * Starts a Python HTTPS server as a child process, waits for its port file, then directs the app's
 * service calls to it. Tests steer it through knobs() and read back what it received through
 * log(), last() and count(), which ask the server anew on each call.
 */
#pragma once
// The fake online service (fake/fake_service.py) for one test: its own test CA, a random port on 127.0.0.1,
// and every service origin pointed at it while it lives.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "account/service_http.hpp"
#include "paravonix/core/json.hpp"
#include "state_test_util.hpp"

class FakeService {
 public:
  FakeService() {
    // The process id keeps parallel test programs apart, the counter several services in one
    // program.
    dir_ = std::filesystem::temp_directory_path() / ("pv-fake-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    // A port file left by an earlier process with the same id would end the wait below too soon.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    pid_ = ::fork();
    if (pid_ == 0) {
      std::string script = std::string(PARAVONIX_SOURCE_ROOT) + "/app/tests/fake/fake_service.py";
      ::execl("/usr/bin/python3", "python3", script.c_str(), dir_.c_str(), nullptr);
      ::_exit(127);
    }
    // The port file is the sign that the server is up; the wait lasts at most 300 times 20 ms,
    // about 6 s.
    for (int i = 0; i < 300 && !std::filesystem::exists(dir_ / "port"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    origin_ = "https://127.0.0.1:" + pvtest::slurp(dir_ / "port");
    paravonix::app::set_test_service_origin(origin_, (dir_ / "ca.pem").string());
  }
  ~FakeService() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // Removed after waitpid, when the child can no longer write here.
    std::filesystem::remove_all(dir_);
  }
  const std::string& origin() const { return origin_; }
  std::filesystem::path ca() const { return dir_ / "ca.pem"; }
  void knobs(const paravonix::core::json::Value& k) {
    auto r = paravonix::app::http_send(agent(), "POST", origin_ + "/__control", {}, k.dump());
    ASSERT_TRUE(r && r->status == 200);
  }
  // A failed request gives an empty array, so count() is then 0.
  paravonix::core::json::Value log() {
    auto r = paravonix::app::http_send(agent(), "GET", origin_ + "/__log", {}, std::nullopt);
    return r ? paravonix::core::json::Value::parse(r->body) : paravonix::core::json::Value::array();
  }
  // The last logged request to a path that starts with `prefix`.
  paravonix::core::json::Value last(std::string_view prefix) {
    // Stays a null value when no path matches.
    paravonix::core::json::Value out;
    for (auto& e : log())
      if (e["path"].get<std::string>().starts_with(prefix)) out = e;
    return out;
  }
  std::size_t count(std::string_view prefix) {
    std::size_t n = 0;
    for (auto& e : log()) n += e["path"].get<std::string>().starts_with(prefix);
    return n;
  }

 private:
  static paravonix::app::HttpAgent agent() {
    paravonix::app::HttpAgent a;
    a.userAgent = "test";
    return a;
  }
  static inline int counter_ = 0;
  std::filesystem::path dir_;
  pid_t pid_ = -1;
  std::string origin_;
};

