#include "paravonix/app/command_table.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "cli/cli_locale.hpp"
#include "commands/argument_text.hpp"
#include "paravonix/platform/memory.hpp"

namespace paravonix::app {

namespace {
std::mutex g_recorder_mutex;
std::function<void(std::string_view)> g_recorder;
std::atomic<std::uint64_t> g_task_numbers{0};
}  // namespace

void set_panic_recorder(std::function<void(std::string_view message)> recorder) {
  std::lock_guard l(g_recorder_mutex);
  g_recorder = std::move(recorder);
}

void record_panic(std::string_view message) {
  std::function<void(std::string_view)> r;
  {
    std::lock_guard l(g_recorder_mutex);
    r = g_recorder;
  }
  if (r) r(message);
}

std::string escape_panic_message(std::string_view message) { return core::json::debug_quoted(message); }

std::string failed_body_text(std::uint64_t task, const std::string* message) {
  if (!message) return "task " + std::to_string(task) + " panicked";
  return "task " + std::to_string(task) + " panicked with message " + escape_panic_message(*message);
}

std::string fill_template(std::string_view tmpl, std::initializer_list<std::string_view> args) {
  std::vector<std::string_view> a(args);
  std::string out;
  out.reserve(tmpl.size() + 32);
  std::size_t next = 0;
  for (std::size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '{') {
      std::size_t close = tmpl.find('}', i);
      if (close != std::string_view::npos) {
        std::string_view inner = tmpl.substr(i + 1, close - i - 1);
        if (inner.empty()) {
          if (next < a.size()) out += a[next];
          ++next;
          i = close;
          continue;
        }
        bool digits = inner.find_first_not_of("0123456789") == std::string_view::npos;
        if (digits) {
          std::size_t idx = std::stoul(std::string(inner));
          if (idx < a.size()) out += a[idx];
          i = close;
          continue;
        }
      }
    }
    out.push_back(tmpl[i]);
  }
  return out;
}

// Worker threads for task commands. Threads are added while every worker is busy, so a body that waits on
// another task's result cannot starve the pool; idle threads beyond the base count leave after a while.
struct CommandTable::Pool {
  Pool() = default;
  ~Pool() {
    {
      std::lock_guard l(m_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  void post(std::function<void()> job) {
    std::lock_guard l(m_);
    jobs_.push_back(std::move(job));
    // Idle workers count until they wake, so compare with the queue, not with zero: two quick posts to one
    // idle worker must still get two threads.
    if (jobs_.size() > idle_ && threads_.size() < kMaxThreads) threads_.emplace_back([this] { work(); });
    else cv_.notify_one();
  }

 private:
  static constexpr std::size_t kMaxThreads = 512;
  void work() {
    std::unique_lock l(m_);
    for (;;) {
      ++idle_;
      bool got = cv_.wait_for(l, std::chrono::seconds(10), [&] { return stopping_ || !jobs_.empty(); });
      --idle_;
      if (stopping_ && jobs_.empty()) return;
      if (!got) continue;  // idle threads stay; joining them is left to the destructor
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      l.unlock();
      job();
      l.lock();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

// Writing commands under way, and whether the end has begun; one lock, so that a command is either counted
// before the end begins or refused after it.
struct CommandTable::Writers {
  std::mutex m;
  std::condition_variable cv;
  bool ending = false;
  std::size_t running = 0;

  void done() {
    {
      std::lock_guard l(m);
      --running;
    }
    cv.notify_all();
  }
};

CommandTable::CommandTable() : writers_(std::make_unique<Writers>()), pool_(std::make_unique<Pool>()) {}
CommandTable::~CommandTable() = default;

void CommandTable::add_entry(Entry e) {
  std::string name = e.name;
  entries_[name] = std::move(e);
}

void CommandTable::set_state_provider(std::function<AppState*()> provider) { state_provider_ = std::move(provider); }

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(std::string(name));
  return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [k, _] : entries_) out.push_back(k);
  std::sort(out.begin(), out.end());
  return out;
}

namespace {
std::string state_missing(const std::string& cmd) {
  return "state not managed for field `state` on command `" + cmd +
         "`. You must call `.manage()` before using this command";
}

// Runs a prepared body, turning anything it throws into the failed-body text.
CommandReply run_body(const CommandTable::Prepared& run, const CommandTable::Entry& entry) {
  std::uint64_t task = ++g_task_numbers;
  try {
    auto r = run();
    if (r) return {true, std::move(*r)};
    // A kind label before a bare path or system message is given its English half, as every answer has one.
    return {false, with_english_kind_half(std::move(r.error()))};
  } catch (const std::exception& ex) {
    std::string msg = ex.what();
    record_panic(msg);
    std::string text = failed_body_text(task, &msg);
    if (!entry.failed_body_template.empty()) text = fill_template(entry.failed_body_template, {text});
    return {false, text};
  } catch (...) {
    record_panic("");
    std::string text = failed_body_text(task, nullptr);
    if (!entry.failed_body_template.empty()) text = fill_template(entry.failed_body_template, {text});
    return {false, text};
  }
}
}  // namespace

void CommandTable::begin_end() {
  std::lock_guard l(writers_->m);
  writers_->ending = true;
}

bool CommandTable::ending() const {
  std::lock_guard l(writers_->m);
  return writers_->ending;
}

bool CommandTable::wait_for_writers(std::chrono::milliseconds bound, const std::function<void()>& between) {
  const auto until = std::chrono::steady_clock::now() + bound;
  std::unique_lock l(writers_->m);
  for (;;) {
    if (writers_->running == 0) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    if (!between) {
      writers_->cv.wait_until(l, until, [&] { return writers_->running == 0; });
      continue;
    }
    writers_->cv.wait_for(l, std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(50)),
                          [&] { return writers_->running == 0; });
    if (writers_->running == 0) return true;
    l.unlock();
    between();
    l.lock();
  }
}

bool CommandTable::admit_writer(CommandRequest& req) {
  {
    std::lock_guard l(writers_->m);
    if (!writers_->ending) {
      ++writers_->running;
      // Counted down once the body has run and the answer is on its way, whatever the answer.
      req.respond = [w = writers_.get(), respond = std::move(req.respond)](CommandReply r) {
        struct Done {
          Writers* w;
          ~Done() { w->done(); }
        } done{w};
        respond(std::move(r));
      };
      return true;
    }
  }
  req.respond({false, std::string(kEndingRefusesWrites)});
  return false;
}

bool CommandTable::dispatch(CommandRequest req) {
  const Entry* entry = find(req.name);
  if (!entry) return false;
  if (entry->writes && !admit_writer(req)) return true;
  if (entry->mode == CommandMode::inline_mode) {
    AppState* state = nullptr;
    if (entry->takes_state) {
      state = state_provider_ ? state_provider_() : nullptr;
      if (!state) {
        req.respond({false, state_missing(entry->name)});
        return true;
      }
    }
    auto prepared = entry->prepare(req, state);
    if (!prepared) {
      req.respond({false, std::move(prepared.error())});
      return true;
    }
    req.respond(run_body(*prepared, *entry));
    return true;
  }
  run_task(std::make_shared<CommandRequest>(std::move(req)), entry);
  return true;
}

void CommandTable::run_task(std::shared_ptr<CommandRequest> req, const Entry* entry) {
  pool_->post([this, req, entry] {
    AppState* state = nullptr;
    if (entry->takes_state) {
      state = state_provider_ ? state_provider_() : nullptr;
      if (!state) {
        req->respond({false, state_missing(entry->name)});
        return;
      }
    }
    auto prepared = entry->prepare(*req, state);
    if (!prepared) {
      req->respond({false, std::move(prepared.error())});
      return;
    }
    req->respond(run_body(*prepared, *entry));
  });
}

CommandReply CommandTable::call(std::string name, std::optional<core::json::Document> args) {
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto future = promise->get_future();
  CommandRequest req{name, std::move(args), [promise](CommandReply r) { promise->set_value(std::move(r)); }};
  if (!dispatch(std::move(req))) return {false, "Command " + name + " not found"};
  return future.get();
}

namespace {
unsigned kind_at(char c) {
  switch (c) {
    case '{': return detail::k_object;
    case '[': return detail::k_array;
    case '"': return detail::k_string;
    case 't':
    case 'f': return detail::k_bool;
    case 'n': return detail::k_null;
    default: return detail::k_number;
  }
}

constexpr std::size_t kLargeArgumentText = std::size_t{1} << 20;

CommandReply invalid_json(std::string message) { return {false, "invalid arguments JSON: " + message}; }

std::size_t first_byte(std::string_view text) { return text.find_first_not_of(" \t\r\n"); }
}  // namespace

std::optional<std::string> CommandTable::refuse_early(const Entry& e, std::string_view text, const ArgumentSpans& spans) {
  if (spans.escaped_key || e.kinds.size() != e.keys.size() || spans.values.size() != e.keys.size()) return std::nullopt;
  // Answers that come before any argument is read are left to the dispatcher.
  if ((e.writes && ending()) || (e.takes_state && !(state_provider_ && state_provider_()))) return std::nullopt;
  for (std::size_t i = 0; i < e.keys.size(); ++i) {
    core::json::Document one;
    one.root = core::json::Value::object();
    if (const auto& span = spans.values[i]) {
      const std::string_view value = text.substr(span->first, span->second - span->first);
      const unsigned kind = kind_at(value.front());
      if (e.kinds[i] & kind) {
        // A container's content decides whether it reads: from here on the values have to be built.
        if (kind == detail::k_array || kind == detail::k_object) return std::nullopt;
        if (kind == detail::k_string && e.any_string[i]) continue;
      }
      // A container the type refuses is refused whatever it holds; a scalar is small enough to read as it is.
      if (kind == detail::k_array) {
        one.root[e.keys[i]] = core::json::Value::array();
      } else if (kind == detail::k_object) {
        one.root[e.keys[i]] = core::json::Value::object();
      } else {
        auto v = core::json::parse_document(value);
        if (!v) return std::nullopt;
        one.root[e.keys[i]] = std::move(v->root);
      }
    }
    CommandRequest req{e.name, std::move(one), {}};
    if (auto err = e.check_arg(req, i)) return err;
  }
  return std::nullopt;
}

CommandReply CommandTable::call_json(std::string name, std::string_view args_json) {
  if (args_json.size() > kMaxArgumentTextBytes) return {false, std::string(kArgumentTextTooLarge)};
  const Entry* e = find(name);
  if (!e) {
    if (auto bad = core::json::detail::syntax_error(args_json)) return invalid_json(std::move(*bad));
    return {false, "Command " + name + " not found"};
  }
  ArgumentSpans spans;
  if (find_argument_values(args_json, e->keys, spans)) {
    if (auto err = refuse_early(*e, args_json, spans)) {
      // A fault of form anywhere in the text comes first, as when the whole text is parsed before any argument.
      if (auto bad = core::json::detail::syntax_error(args_json)) return invalid_json(std::move(*bad));
      return {false, std::move(*err)};
    }
    if (auto shorter = without_unread_members(args_json, e->keys)) return call_json_owned(std::move(name), std::move(*shorter));
  } else {
    if (auto bad = core::json::detail::syntax_error(args_json)) return invalid_json(std::move(*bad));
    const std::size_t first = first_byte(args_json);
    // No argument is read from anything but an object: nothing of it is built.
    if (first != std::string_view::npos && args_json[first] != '{') {
      core::json::Document none;
      none.root = core::json::Value::object();
      return call(std::move(name), std::move(none));
    }
  }
  auto doc = core::json::parse_document(args_json);
  if (!doc) return invalid_json(std::move(doc.error()));
  return call(std::move(name), std::move(*doc));
}

CommandReply CommandTable::call_json_owned(std::string name, std::string args_json, int result_fd) {
  if (args_json.size() > kMaxArgumentTextBytes) return {false, std::string(kArgumentTextTooLarge)};
  const Entry* e = find(name);
  if (!e) {
    if (auto bad = core::json::detail::syntax_error(args_json)) return invalid_json(std::move(*bad));
    return {false, "Command " + name + " not found"};
  }
  return call_checked(std::move(name), e, std::move(args_json), result_fd);
}

CommandReply CommandTable::call_checked(std::string name, const Entry* e, std::string&& args_json, int result_fd) {
  const bool large = args_json.size() >= kLargeArgumentText;
  ArgumentSpans spans;
  std::optional<core::json::Document> doc;
  if (drop_unread_members(args_json, e->keys, &spans)) {
    if (auto err = refuse_early(*e, args_json, spans)) {
      // A fault of form anywhere in the text comes first, as when the whole text is parsed before any argument.
      if (auto bad = core::json::detail::syntax_error(args_json)) return invalid_json(std::move(*bad));
      return {false, std::move(*err)};
    }
  } else {
    // A text the scan could not read through is likely malformed: judged without building any of it.
    if (auto bad = core::json::detail::syntax_error(args_json)) return invalid_json(std::move(*bad));
    const std::size_t first = first_byte(args_json);
    // No argument is read from anything but an object: nothing of it is built.
    if (first != std::string::npos && args_json[first] != '{') {
      doc.emplace();
      doc->root = core::json::Value::object();
      std::string().swap(args_json);
    }
  }
  if (!doc) {
    auto parsed = core::json::parse_document_owned(std::move(args_json));
    if (!parsed) return invalid_json(std::move(parsed.error()));
    doc = std::move(*parsed);
  }
  // What reading a large text freed (the text, the parser's buffers) is given back before the body runs on a
  // worker, whose allocations come from an arena of their own and could not reuse it.
  if (large) platform::give_back_freed_memory();
  auto promise = std::make_shared<std::promise<CommandReply>>();
  auto future = promise->get_future();
  CommandRequest req{name, std::move(*doc), [promise](CommandReply r) { promise->set_value(std::move(r)); }, result_fd};
  if (!dispatch(std::move(req))) return {false, "Command " + name + " not found"};
  return future.get();
}

}  // namespace paravonix::app
