#pragma once
// Large texts the window handed to the page, kept so that the page can send one back by its number instead
// of its bytes: a pair read for a compare then costs the road in once, not twice.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "paravonix/core/json.hpp"

namespace paravonix::app {

// Texts shorter than this go both ways as they are.
inline constexpr std::size_t kKeptTextMinBytes = 1u << 20;

class KeptTexts {
 public:
  KeptTexts(std::size_t max_count = 8, std::size_t max_bytes = std::size_t{128} << 20)
      : max_count_(max_count), max_bytes_(max_bytes) {}
  // Its number, or none when it is too short or too long to keep; the oldest go first.
  std::optional<std::uint64_t> keep(std::string text);
  std::shared_ptr<const std::string> find(std::uint64_t id) const;

 private:
  struct Entry {
    std::uint64_t id;
    std::shared_ptr<const std::string> text;
  };
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  std::uint64_t next_id_ = 1;
  std::size_t bytes_ = 0;
  std::size_t max_count_, max_bytes_;
};

// The answers whose text field the page may send back, by command.
std::optional<std::string_view> kept_text_field(std::string_view command);

// Keeps the answer's text field when it is large; the reply's "kept" member ({"field":number}), or empty. `id`,
// when given, gets the text's number.
std::string keep_answer_text(KeptTexts& kept, std::string_view command, std::string_view answer_json,
                             std::optional<std::uint64_t>* id = nullptr);

// Calls the page named, by the number of the text kept from their answer: a later call may name them instead of
// texts it does not have yet (a pair's compare sent with its two reads), and waits until they are answered.
class NamedCalls {
 public:
  enum class State { pending, ready, missing };
  void started(const std::string& name);
  // The number of the text kept from its answer, or none (failed, or nothing kept).
  void finished(const std::string& name, std::optional<std::uint64_t> id);
  // For {"arg":"name"}: pending while one is unanswered; missing when one is unknown or kept nothing; else ready
  // with `refs` set to {"arg":number}.
  State refs_for(const core::json::Value& after, core::json::Value& refs) const;

 private:
  struct Call {
    std::string name;
    bool answered = false;
    std::optional<std::uint64_t> id;
  };
  std::vector<Call> calls_;  // the newest 64
};

// Puts the kept texts named by `refs` ({"arg":number}) into the arguments; false when one is no longer kept
// (the page then sends the arguments whole).
bool restore_kept_args(core::json::Value& args, const core::json::Value& refs, const KeptTexts& kept);

}  // namespace paravonix::app
