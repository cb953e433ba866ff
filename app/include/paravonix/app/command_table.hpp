#pragma once
// The named commands of the interface: argument decoding by camelCase key, inline versus task execution, and
// the exact texts every failure is answered with.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "paravonix/app/app_state.hpp"
#include "paravonix/core/json.hpp"

namespace paravonix::app {

enum class CommandMode {
  inline_mode,  // runs on the thread that dispatches (the window's thread), before dispatch returns
  task,         // arguments and body run on the worker pool; dispatch returns at once
};

// Whether a command writes files (the user's, or our own state). Once the program has begun to end, such a
// command is refused, and those already under way are waited for before the process ends.
enum class CommandWrites : bool { no = false, files = true };

// The answer of a writing command sent after the end began; nothing was written.
inline constexpr std::string_view kEndingRefusesWrites =
    "程序正在退出，未开始此次写入 / The program is shutting down; this write was not started";

// What a command answers: the result as JSON text, or the error text (the shell sends it as a JSON string).
struct CommandReply {
  bool ok = false;
  std::string text;
};

using Responder = std::function<void(CommandReply)>;

struct CommandRequest {
  std::string name;
  // The argument object; none when the call carried a raw byte body instead.
  std::optional<core::json::Document> args;
  Responder respond;
  // When set, a successful result is written straight to this descriptor by the streaming writer and the
  // reply's text stays empty (paravonix-invoke: a large result is never held whole).
  int result_fd = -1;
};

// An already serialised JSON value, for results written by a streaming writer.
struct RawJson {
  std::string text;
};

using CommandResultText = std::expected<std::string, std::string>;

// The largest argument text a command takes, checked before any of it is parsed (and, where it is read from a
// stream, before it is all read): a text of the largest text size limit (512 MiB) with room for its escapes and
// the rest of its record.
inline constexpr std::size_t kMaxArgumentTextBytes = std::size_t{640} << 20;
inline constexpr std::string_view kArgumentTextTooLarge =
    "参数文本超过 640 MiB 上限，命令未执行 / Argument text exceeds the 640 MiB limit; the command was not run";
// Whether `c` can be the first byte of a JSON text after white space; reading may stop at the first that cannot.
constexpr bool can_begin_json(char c) {
  return c == '{' || c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' || c == 'n';
}

// Called with the message of every body that threw, before the command answers (the panic log).
void set_panic_recorder(std::function<void(std::string_view message)> recorder);
void record_panic(std::string_view message);

// "task 7 panicked with message \"...\"": the message as an escaped, double-quoted literal.
std::string failed_body_text(std::uint64_t task, const std::string* message);
std::string escape_panic_message(std::string_view message);

// Fills "{}" (next argument) and "{0}" (argument 0) placeholders of the system's message templates.
std::string fill_template(std::string_view tmpl, std::initializer_list<std::string_view> args);

namespace detail {

template <typename T>
struct is_expected : std::false_type {};
template <typename T, typename E>
struct is_expected<std::expected<T, E>> : std::true_type {};

template <typename F>
struct callable_traits : callable_traits<decltype(&F::operator())> {};
template <typename C, typename R, typename... A>
struct callable_traits<R (C::*)(A...) const> {
  using result = R;
  using args = std::tuple<A...>;
};
template <typename C, typename R, typename... A>
struct callable_traits<R (C::*)(A...)> {
  using result = R;
  using args = std::tuple<A...>;
};

template <typename Tuple>
struct first_is_state : std::false_type {};
template <typename H, typename... T>
struct first_is_state<std::tuple<H, T...>> : std::is_same<H, AppState&> {};

template <typename Tuple>
struct drop_first {
  using type = std::tuple<>;
};
template <typename H, typename... T>
struct drop_first<std::tuple<H, T...>> {
  using type = std::tuple<T...>;
};

template <typename T>
void write_result(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, std::monostate>) out = "null";
  else if constexpr (std::is_same_v<T, RawJson>) out = v.text;
  else out = core::json::to_json(v);
}

// The kinds of JSON value an argument's type takes at its top level, known before any of the value is read.
enum ArgKind : unsigned { k_null = 1, k_bool = 2, k_number = 4, k_string = 8, k_array = 16, k_object = 32, k_any = 63 };

template <typename T>
constexpr unsigned arg_kinds() {
  namespace pj = core::json;
  if constexpr (pj::is_optional<T>::value) return k_null | arg_kinds<typename T::value_type>();
  else if constexpr (requires(const pj::Value& v, pj::ReadCtx& c) { pj::Codec<T>::read(v, c, pj::def); }) return k_any;
  else if constexpr (std::is_same_v<T, std::string>) return k_string;
  else if constexpr (std::is_same_v<T, bool>) return k_bool;
  else if constexpr (std::is_arithmetic_v<T>) return k_number;
  else if constexpr (std::is_same_v<T, pj::Value>) return k_any;
  else if constexpr (pj::is_vector<T>::value) return k_array;
  else if constexpr (pj::Enum<T>) return k_string | k_object;
  else if constexpr (pj::Record<T>) return k_object | k_array;
  else return k_any;
}

// Whether every string is a value of the type (a text, or free JSON).
template <typename T>
constexpr bool takes_any_string() {
  if constexpr (core::json::is_optional<T>::value) return takes_any_string<typename T::value_type>();
  else return std::is_same_v<T, std::string> || std::is_same_v<T, core::json::Value>;
}

// Reads one argument; the error is the full argument-error text. Each argument is read once, so its strings
// move out of the request instead of being copied (large texts).
template <typename T>
std::expected<T, std::string> read_arg(CommandRequest& req, std::string_view key) {
  if (!req.args)
    return std::unexpected(fill_template(
        "command {} expected a value for key {} but the IPC call used a bytes payload", {req.name, key}));
  auto& root = req.args->root;
  core::json::Value* v = nullptr;
  if (root.is_object()) {
    auto it = root.find(std::string(key));
    if (it != root.end()) v = &*it;
  }
  if (!v) {
    if constexpr (core::json::is_optional<T>::value) return T{};
    else return std::unexpected(fill_template("command {} missing required key {}", {req.name, key}));
  }
  core::json::ReadCtx ctx;
  ctx.duplicates = &req.args->duplicates;
  ctx.consume = true;
  core::json::PathGuard g(ctx, std::string(key));
  auto r = core::json::read<T>(*v, ctx, core::json::def);
  if (!r) return std::unexpected(fill_template("invalid args `{}` for command `{}`: {}", {key, req.name, r.error()}));
  return r;
}

}  // namespace detail

struct ArgumentSpans;

class CommandTable {
 public:
  // A prepared call: the arguments are read; running it runs the body and writes the result.
  using Prepared = std::function<CommandResultText()>;
  using Preparer = std::function<std::expected<Prepared, std::string>(CommandRequest&, AppState*)>;

  struct Entry {
    std::string name;
    CommandMode mode = CommandMode::task;
    bool takes_state = false;
    bool writes = false;
    // The argument keys in table order; members under other keys are never built.
    std::vector<std::string> keys;
    // For the few commands that put a failed body's text into a template of their own ("{}" and "{0}").
    std::string failed_body_template;
    Preparer prepare;
    // Per argument: the kinds of value its type takes (ArgKind bits), and whether any string is one of them.
    std::vector<unsigned> kinds;
    std::vector<bool> any_string;
    // Reads argument `i` alone from the request; its error text, or none.
    std::function<std::optional<std::string>(CommandRequest&, std::size_t i)> check_arg;
  };

  CommandTable();
  ~CommandTable();
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  // Registers a command. `body` takes the arguments in table order, optionally `AppState&` first, and returns
  // std::expected<R, std::string>, R being a record, a JSON-able value, RawJson or std::monostate (null).
  template <typename F>
  void add(std::string name, CommandMode mode, std::initializer_list<std::string_view> keys, F body,
           std::string failed_body_template = {}) {
    add(std::move(name), mode, CommandWrites::no, keys, std::move(body), std::move(failed_body_template));
  }
  template <typename F>
  void add(std::string name, CommandMode mode, CommandWrites writes, std::initializer_list<std::string_view> keys,
           F body, std::string failed_body_template = {}) {
    using traits = detail::callable_traits<F>;
    using Args = typename traits::args;
    using Ret = typename traits::result;
    static_assert(detail::is_expected<Ret>::value, "a command body returns std::expected<R, std::string>");
    constexpr bool with_state = detail::first_is_state<Args>::value;
    using Plain = std::conditional_t<with_state, typename detail::drop_first<Args>::type, Args>;
    std::vector<std::string> key_list(keys.begin(), keys.end());
    Entry e;
    e.name = name;
    e.mode = mode;
    e.takes_state = with_state;
    e.writes = writes == CommandWrites::files;
    e.failed_body_template = std::move(failed_body_template);
    e.keys = key_list;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      e.kinds = {detail::arg_kinds<std::remove_cvref_t<std::tuple_element_t<I, Plain>>>()...};
      e.any_string = {detail::takes_any_string<std::remove_cvref_t<std::tuple_element_t<I, Plain>>>()...};
    }(std::make_index_sequence<std::tuple_size_v<Plain>>{});
    e.check_arg = [key_list](CommandRequest& req, std::size_t i) -> std::optional<std::string> {
      std::optional<std::string> err;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
              if (I != i || I >= key_list.size()) return;
              auto r = detail::read_arg<std::remove_cvref_t<std::tuple_element_t<I, Plain>>>(req, key_list[I]);
              if (!r) err = std::move(r.error());
            }(),
            ...);
      }(std::make_index_sequence<std::tuple_size_v<Plain>>{});
      return err;
    };
    e.prepare = [body = std::move(body), key_list](CommandRequest& req,
                                                   AppState* state) -> std::expected<Prepared, std::string> {
      return prepare_call<with_state, Ret>(body, key_list, req, state, static_cast<Plain*>(nullptr));
    };
    add_entry(std::move(e));
  }

  // Answers the request (now for inline commands, later from a worker for task commands) and returns true, or
  // returns false without answering when the name is not a command.
  bool dispatch(CommandRequest req);

  // Where commands that take the shared state get it; without one they answer the "state not managed" text.
  void set_state_provider(std::function<AppState*()> provider);

  // The end of the program: from now on writing commands are refused. Returns at once.
  void begin_end();
  bool ending() const;
  // Waits, at most `bound`, until no writing command dispatched before the end is still running; true when
  // none is. `between` runs while waiting (about every 50 ms; the shell turns its main loop there).
  bool wait_for_writers(std::chrono::milliseconds bound, const std::function<void()>& between = {});

  const Entry* find(std::string_view name) const;
  std::vector<std::string> names() const;

  // Runs one command and waits for its answer (paravonix-invoke and tests). An unknown name answers
  // "Command {} not found", as the shell does.
  CommandReply call(std::string name, std::optional<core::json::Document> args);
  CommandReply call_json(std::string name, std::string_view args_json);
  // The same for an argument text the caller gives away (read without a copy, freed once parsed).
  // With `result_fd` set, a successful result goes to that descriptor (see CommandRequest).
  CommandReply call_json_owned(std::string name, std::string args_json, int result_fd = -1);

 private:
  template <bool WithState, typename Ret, typename F, typename... A>
  static std::expected<Prepared, std::string> prepare_call(const F& body, const std::vector<std::string>& keys,
                                                           CommandRequest& req, AppState* state,
                                                           std::tuple<A...>*) {
    using Values = std::tuple<std::remove_cvref_t<A>...>;
    if (keys.size() != sizeof...(A)) return std::unexpected("command " + req.name + " is registered with a wrong key count");
    std::string err;
    std::tuple<std::optional<std::remove_cvref_t<A>>...> read;
    // Arguments are read in table order; the first failure ends the call and the body never runs.
    bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
      bool good = true;
      (
          [&] {
            if (!good) return;
            auto r = detail::read_arg<std::tuple_element_t<I, Values>>(req, keys[I]);
            if (!r) {
              good = false;
              err = std::move(r.error());
            } else {
              std::get<I>(read).emplace(std::move(*r));
            }
          }(),
          ...);
      return good;
    }(std::index_sequence_for<A...>{});
    if (!ok) return std::unexpected(std::move(err));
    auto values = std::make_shared<Values>(std::apply([](auto&... o) { return Values(std::move(*o)...); }, read));
    return Prepared([body, values, state, fd = req.result_fd]() -> CommandResultText {
      auto r = std::apply(
          [&](auto&... v) {
            if constexpr (WithState) return body(*state, std::move(v)...);
            else return body(std::move(v)...);
          },
          *values);
      if (!r) return std::unexpected(std::move(r.error()));
      std::string out;
      if constexpr (std::is_void_v<typename Ret::value_type>) {
        out = "null";
      } else {
        using R = typename Ret::value_type;
        if constexpr (!std::is_same_v<R, std::monostate> && !std::is_same_v<R, RawJson>) {
          if (fd >= 0) {
            core::json::Writer w(fd);
            core::json::write(w, *r);
            if (!w.flush()) return std::unexpected(std::string("failed to write the result"));
            return out;
          }
        }
        detail::write_result(out, *r);
      }
      return out;
    });
  }

  void add_entry(Entry e);
  // The argument error the command would answer, found from where the values stand before any is built: the
  // first argument, in table order, that is missing or of a kind its type refuses (an array where a text
  // belongs), as long as every argument before it surely reads. None when that needs the values built.
  std::optional<std::string> refuse_early(const Entry& e, std::string_view text, const ArgumentSpans& spans);
  CommandReply call_checked(std::string name, const Entry* e, std::string&& args_json, int result_fd);
  void run_task(std::shared_ptr<CommandRequest> req, const Entry* entry);

  struct Pool;
  struct Writers;
  // Counts a writing command as under way, or answers it with the refusal once the end has begun.
  bool admit_writer(CommandRequest& req);
  std::unordered_map<std::string, Entry> entries_;
  std::unique_ptr<Writers> writers_;
  std::function<AppState*()> state_provider_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace paravonix::app
