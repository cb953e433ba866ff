#pragma once
// The per-thread quiet flag of the panic hook: code that expects the library it calls to fail (document
// parsers) sets it around the call and catches what the call throws inside the scope; while it is set, that
// thread's failures leave no crash report or log line.
namespace paravonix::core {

// Returns the previous value.
bool set_panic_quiet(bool quiet);
bool panic_quiet();

class QuietPanicScope {
 public:
  QuietPanicScope() : previous_(set_panic_quiet(true)) {}
  ~QuietPanicScope() { set_panic_quiet(previous_); }
  QuietPanicScope(const QuietPanicScope&) = delete;
  QuietPanicScope& operator=(const QuietPanicScope&) = delete;

 private:
  bool previous_;
};

}  // namespace paravonix::core
