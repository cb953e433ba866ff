/*
 * Stores large answer texts under numbers and puts them back into the arguments of later commands.
 * keep_answer_text lifts a string field out of an answer into KeptTexts, and restore_kept_args
 * looks the numbers up and fills the arguments. When a number is not known yet,
 * NamedCalls::refs_for turns call names into the same kind of number object once finished has
 * recorded them. KeptTexts guards its entries with a mutex; NamedCalls takes no lock, so calls on
 * one object must not overlap.
 */
#include "shell/kept_texts.hpp"

#include <algorithm>

namespace paravonix::app {
namespace pj = paravonix::core::json;

std::optional<std::uint64_t> KeptTexts::keep(std::string text) {
  if (text.size() < kKeptTextMinBytes || text.size() > max_bytes_ || max_count_ == 0) return std::nullopt;
  std::lock_guard lock(mutex_);
  bytes_ += text.size();
  entries_.push_back({next_id_, std::make_shared<const std::string>(std::move(text))});
  // Evicts from the front until both limits hold. The new text fits them on its own, as checked
  // above, so it is never the one dropped: with a 128 MiB limit, 100 MiB held plus 40 MiB new
  // makes 140, and older entries go.
  while (entries_.size() > max_count_ || bytes_ > max_bytes_) {
    bytes_ -= entries_.front().text->size();
    entries_.erase(entries_.begin());
  }
  return next_id_++;
}

std::shared_ptr<const std::string> KeptTexts::find(std::uint64_t id) const {
  // The shared pointer keeps the text alive for the caller even if the entry is evicted once the
  // lock is released.
  std::lock_guard lock(mutex_);
  for (const Entry& e : entries_)
    if (e.id == id) return e.text;
  return nullptr;
}

std::optional<std::string_view> kept_text_field(std::string_view command) {
  if (command == "read_text_file_cmd") return "content";
  return std::nullopt;
}

std::string keep_answer_text(KeptTexts& kept, std::string_view command, std::string_view answer_json,
                             std::optional<std::uint64_t>* id_out) {
  const auto field = kept_text_field(command);
  if (!field || answer_json.size() < kKeptTextMinBytes) return {};
  auto doc = pj::parse_document(answer_json);
  if (!doc || !doc->root.is_object()) return {};
  auto it = doc->root.find(*field);
  if (it == doc->root.end() || !it->is_string()) return {};
  const auto id = kept.keep(std::move(it->get_ref<std::string&>()));
  if (!id) return {};
  if (id_out) *id_out = id;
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

void NamedCalls::started(const std::string& name) {
  // Reusing a name drops its earlier answer, so refs_for cannot hand out a stale number.
  std::erase_if(calls_, [&](const Call& c) { return c.name == name; });
  calls_.push_back(Call{name, false, std::nullopt});
  if (calls_.size() > 64) calls_.erase(calls_.begin());
}

void NamedCalls::finished(const std::string& name, std::optional<std::uint64_t> id) {
  for (Call& c : calls_)
    if (c.name == name && !c.answered) {
      c.answered = true;
      c.id = id;
    }
}

NamedCalls::State NamedCalls::refs_for(const pj::Value& after, pj::Value& refs) const {
  if (!after.is_object() || after.empty()) return State::missing;
  refs = pj::Value::object();
  bool pending = false;
  for (auto it = after.begin(); it != after.end(); ++it) {
    if (!it->is_string()) return State::missing;
    const auto c = std::find_if(calls_.begin(), calls_.end(), [&](const Call& x) { return x.name == it->get_ref<const std::string&>(); });
    // Missing outranks pending: one unknown name, or one answer with nothing kept, settles the
    // result at once.
    if (c == calls_.end() || (c->answered && !c->id)) return State::missing;
    if (!c->answered) pending = true;
    else refs[it.key()] = *c->id;
  }
  return pending ? State::pending : State::ready;
}

}  // namespace paravonix::app
