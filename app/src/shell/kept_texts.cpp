#include "shell/kept_texts.hpp"

#include <algorithm>

namespace paravonix::app {
namespace pj = paravonix::core::json;

std::optional<std::uint64_t> KeptTexts::keep(std::string text) {
  if (text.size() < kKeptTextMinBytes || text.size() > max_bytes_ || max_count_ == 0) return std::nullopt;
  std::lock_guard lock(mutex_);
  bytes_ += text.size();
  entries_.push_back({next_id_, std::make_shared<const std::string>(std::move(text))});
  while (entries_.size() > max_count_ || bytes_ > max_bytes_) {
    bytes_ -= entries_.front().text->size();
    entries_.erase(entries_.begin());
  }
  return next_id_++;
}

std::shared_ptr<const std::string> KeptTexts::find(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_)
    if (e.id == id) return e.text;
  return nullptr;
}

std::optional<std::string_view> kept_text_field(std::string_view command) {
  if (command == "read_text_file_cmd") return "content";
  return std::nullopt;
}

std::string keep_answer_text(KeptTexts& kept, std::string_view command, std::string_view answer_json) {
  const auto field = kept_text_field(command);
  if (!field || answer_json.size() < kKeptTextMinBytes) return {};
  auto doc = pj::parse_document(answer_json);
  if (!doc || !doc->root.is_object()) return {};
  auto it = doc->root.find(*field);
  if (it == doc->root.end() || !it->is_string()) return {};
  const auto id = kept.keep(std::move(it->get_ref<std::string&>()));
  if (!id) return {};
  std::string out = "{";
  pj::append_quoted(out, *field);
  out += ":" + std::to_string(*id) + "}";
  return out;
}

bool restore_kept_args(pj::Value& args, const pj::Value& refs, const KeptTexts& kept) {
  if (!refs.is_object()) return false;
  if (refs.empty()) return true;
  if (!args.is_object()) return false;
  for (auto it = refs.begin(); it != refs.end(); ++it) {
    if (!it->is_number_unsigned()) return false;
    auto text = kept.find(it->get<std::uint64_t>());
    if (!text) return false;
    args[it.key()] = *text;
  }
  return true;
}

}  // namespace paravonix::app
