#pragma once
// The record codec every command argument, result and state file goes through.
//
// A record's fields are described once (PARAVONIX_RECORD); from that come a writer in declared field order
// (compact, or two-space pretty identical to Python's json.dumps(indent=2, ensure_ascii=False)) and a strict
// reader whose messages are the ones the interface and the tests expect ("missing field `x`", ...).
#include <array>
#include <charconv>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace paravonix::core::json {

// Free JSON values. Objects keep their keys in ascending byte order, which is how they are written back.
using Value = nlohmann::json;

// ---------------------------------------------------------------------------------------------------------
// Writing

class Writer {
 public:
  // Appends to `out`.
  explicit Writer(std::string& out, bool pretty = false);
  // Writes to a file descriptor through a buffer (for results too large to hold twice).
  explicit Writer(int fd, bool pretty = false);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);
  // A key known to need no escaping (record field names).
  void plain_key(std::string_view k);

  void null();
  void boolean(bool b);
  void integer(std::int64_t v);
  void unsigned_integer(std::uint64_t v);
  void number(double v);
  void string(std::string_view s);
  void value(const Value& v);
  // Inserts already-serialised JSON as one value (it is trusted to be valid and compact).
  void raw(std::string_view json_text);
  // Inserts already-serialised elements into the open array, each run one or more compact elements joined by
  // commas; the runs of a large answer are copied into place in parallel.
  void raw_elements(std::span<const std::string_view> runs);

  // Sends buffered bytes to the descriptor; false when a write failed (the error sticks).
  bool flush();
  bool failed() const { return failed_; }
  bool pretty() const { return pretty_; }
  // Room for `more` bytes ahead when writing to a string, so that a large answer grows in one step.
  void reserve(std::size_t more);

 private:
  void before_value();
  void put(std::string_view s);
  void put(char c);
  void write_out(std::string_view s);
  void newline_indent(std::size_t depth);
  void open_container(char bracket);
  void close_container(char bracket);

  std::string* out_ = nullptr;
  std::string buffer_;
  int fd_ = -1;
  bool pretty_ = false;
  bool failed_ = false;
  bool after_key_ = false;
  // One entry per open container: whether it already holds an element.
  std::vector<std::uint8_t> has_element_;
};

// The escaped, double-quoted JSON form of a text (only '"', '\' and control characters escaped; invalid UTF-8
// becomes U+FFFD).
void append_quoted(std::string& out, std::string_view s);
// A text as messages quote it: double quotes, '"' and backslash escaped, \n \r \t, other controls as \u{hex}.
std::string debug_quoted(std::string_view s);
// Python's repr() of a float, which the pretty writer uses for non-integer numbers.
std::string python_float_repr(double v);
// How the reader's messages show a float: shortest digits, fixed notation with ".0" for whole values up to 16
// digits, "1e20" / "1.5e-7" beyond.
std::string message_float_text(double v);

// ---------------------------------------------------------------------------------------------------------
// Parsing

// Where one object of the document held a key twice: the object's JSON pointer and the key.
struct DuplicateKey {
  std::string pointer;
  std::string key;
};

struct Document {
  Value root;
  // Records refuse a key given twice; free values keep the last one, as the DOM does.
  std::vector<DuplicateKey> duplicates;
};

// Strict parse of one JSON text: UTF-8, white space around the value allowed, nothing after it, no byte-order
// mark. The message follows the reader's wording ("EOF while parsing a value at line 1 column 0", ...).
std::expected<Document, std::string> parse_document(std::string_view text);
// The same for a text the caller gives away: it is read without a copy and freed before the values are built,
// so a large argument object costs about twice its size at the peak instead of three or four times.
std::expected<Document, std::string> parse_document_owned(std::string&& text);
// Room past the text's end that parse_document_owned reads into: a caller that reserves it up front spares the
// text's one copy.
inline constexpr std::size_t kOwnedTextPadding = 64;
std::expected<Value, std::string> parse(std::string_view text);

namespace detail {
// The two readers behind parse_document: simdjson's DOM walked into values, which declines (none) whenever it
// might differ from the SAX reader, and the SAX reader, which gives every message with its line and column.
std::optional<Document> parse_document_fast(std::string_view text);
std::expected<Document, std::string> parse_document_sax(std::string_view text);
// The SAX reader's message for a text that is surely malformed, found at about the cost of reading it once (no
// values built, no long token held); none when the text may be JSON.
std::optional<std::string> refuse_malformed(std::string_view text);
// The SAX reader's verdict on the text (its message, or none when it takes the text) at about the same cost: no
// values built, no long token held, and the reader itself run only when one pass cannot tell.
std::optional<std::string> syntax_error(std::string_view text);
}  // namespace detail

// ---------------------------------------------------------------------------------------------------------
// Field descriptions

enum FieldMode : unsigned {
  req = 1u,    // required in both the object and the array form
  opt = 2u,    // std::optional: missing in an object = none; required in the array form; written as null
  def = 4u,    // missing takes the member's default initializer
  skip = 8u,   // std::optional: left out of the output when none; missing = none
  usize = 16u  // integer messages say "usize"
};
constexpr FieldMode operator|(FieldMode a, FieldMode b) { return FieldMode(unsigned(a) | unsigned(b)); }

template <typename R, typename M>
struct Field {
  std::string_view name;
  M R::*member;
  FieldMode mode;
};

namespace detail {
std::vector<std::string_view> split_enum_names(std::string_view list);
struct EnumNames {
  explicit EnumNames(std::string_view list);
  std::vector<std::string_view> names;
  std::string expected_list;  // "one of `a`, `b`"
};
}  // namespace detail

// Reading context: carries the duplicate keys of the document and, only when there are some, the path.
struct ReadCtx {
  const std::vector<DuplicateKey>* duplicates = nullptr;
  std::vector<std::string> path;
  // The value being read is not used afterwards: its strings and free values are moved out, not copied.
  bool consume = false;
  bool tracking() const { return duplicates && !duplicates->empty(); }
  std::string pointer() const;
  // The first duplicated key of the object at the current path that `is_field` accepts.
  template <typename Pred>
  const std::string* duplicate_here(Pred is_field) const {
    if (!tracking()) return nullptr;
    std::string here = pointer();
    for (const auto& d : *duplicates)
      if (d.pointer == here && is_field(d.key)) return &d.key;
    return nullptr;
  }
};

struct PathGuard {
  PathGuard(ReadCtx& c, std::string seg) : ctx(c), active(c.tracking()) {
    if (active) ctx.path.push_back(std::move(seg));
  }
  ~PathGuard() {
    if (active) ctx.path.pop_back();
  }
  ReadCtx& ctx;
  bool active;
};

// serde-style descriptions of a value found where something else was expected.
std::string unexpected(const Value& v);
std::string invalid_type(const Value& v, std::string_view expected);
std::string invalid_value(std::string_view unexpected_desc, std::string_view expected);

// ---------------------------------------------------------------------------------------------------------
// Codecs

template <typename T, typename = void>
struct Codec {};  // specialise for types with a hand-made form: static void write(Writer&, const T&);
               // static std::expected<T, std::string> read(const Value&, ReadCtx&, FieldMode);

template <typename T>
concept Record = requires { paravonix_record_fields(static_cast<const T*>(nullptr)); };

template <typename T>
concept Enum = std::is_enum_v<T> && requires { paravonix_enum_names(static_cast<const T*>(nullptr)); };

template <typename T>
struct is_optional : std::false_type {};
template <typename T>
struct is_optional<std::optional<T>> : std::true_type {};
template <typename T>
struct is_vector : std::false_type {};
template <typename T, typename A>
struct is_vector<std::vector<T, A>> : std::true_type {};

template <typename E>
  requires Enum<E>
std::string_view enum_name(E e) {
  const auto& n = paravonix_enum_names(static_cast<const E*>(nullptr));
  auto i = static_cast<std::size_t>(e);
  return i < n.names.size() ? n.names[i] : std::string_view{};
}

template <typename E>
  requires Enum<E>
std::optional<E> enum_from_name(std::string_view s) {
  const auto& n = paravonix_enum_names(static_cast<const E*>(nullptr));
  for (std::size_t i = 0; i < n.names.size(); ++i)
    if (n.names[i] == s) return static_cast<E>(i);
  return std::nullopt;
}

template <typename T>
void write(Writer& w, const T& v);
template <typename T>
std::expected<T, std::string> read(const Value& v, ReadCtx& ctx, FieldMode mode = def);

namespace detail {

template <typename T>
constexpr std::string_view int_name(FieldMode mode) {
  if (mode & usize) return "usize";
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, unsigned long long>) return "u64";
  else if constexpr (std::is_same_v<T, long long>) return "i64";
  else return "integer";
}


template <typename T>
std::expected<T, std::string> read_integer(const Value& v, FieldMode mode) {
  auto name = int_name<T>(mode);
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return std::unexpected(invalid_value("integer `" + std::to_string(u) + "`", name));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto s = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      if (s < 0) return std::unexpected(invalid_value("integer `" + std::to_string(s) + "`", name));
      if (static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value("integer `" + std::to_string(s) + "`", name));
    } else {
      if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          s > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return std::unexpected(invalid_value("integer `" + std::to_string(s) + "`", name));
    }
    return static_cast<T>(s);
  }
  return std::unexpected(invalid_type(v, name));
}

template <typename R>
std::string_view record_name() {
  return paravonix_record_name(static_cast<const R*>(nullptr));
}

template <typename R>
const auto& record_fields() {
  return paravonix_record_fields(static_cast<const R*>(nullptr));
}

template <typename R>
void write_record(Writer& w, const R& r) {
  w.begin_object();
  std::apply(
      [&](const auto&... f) {
        (
            [&] {
              const auto& m = r.*(f.member);
              using M = std::remove_cvref_t<decltype(m)>;
              if constexpr (is_optional<M>::value) {
                if ((f.mode & skip) && !m.has_value()) return;
              }
              w.plain_key(f.name);
              write(w, m);
            }(),
            ...);
      },
      record_fields<R>());
  w.end_object();
}

template <typename R>
std::expected<R, std::string> read_record(const Value& v, ReadCtx& ctx) {
  const auto& fields = record_fields<R>();
  constexpr std::size_t n = std::tuple_size_v<std::remove_cvref_t<decltype(fields)>>;
  R out{};
  std::string err;
  if (v.is_object()) {
    if (const std::string* dup = ctx.duplicate_here([&](const std::string& k) {
          bool known = false;
          std::apply([&](const auto&... f) { ((known = known || f.name == k), ...); }, fields);
          return known;
        }))
      return std::unexpected("duplicate field `" + *dup + "`");
    std::array<bool, n> seen{};
    for (auto it = v.begin(); it != v.end(); ++it) {
      const std::string& k = it.key();
      std::size_t idx = 0;
      bool done = false;
      std::apply(
          [&](const auto&... f) {
            (
                [&] {
                  if (done || f.name != k) {
                    ++idx;
                    return;
                  }
                  done = true;
                  seen[idx] = true;
                  using M = std::remove_cvref_t<decltype(out.*(f.member))>;
                  PathGuard g(ctx, k);
                  auto r = read<M>(it.value(), ctx, f.mode);
                  if (!r) err = std::move(r.error());
                  else out.*(f.member) = std::move(*r);
                }(),
                ...);
          },
          fields);
      if (!err.empty()) return std::unexpected(std::move(err));
    }
    std::size_t idx = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (err.empty() && !seen[idx] && (f.mode & req)) err = "missing field `" + std::string(f.name) + "`";
                ++idx;
              }(),
              ...);
        },
        fields);
    if (!err.empty()) return std::unexpected(std::move(err));
    return out;
  }
  if (v.is_array()) {
    const std::size_t len = v.size();
    std::size_t idx = 0;
    std::apply(
        [&](const auto&... f) {
          (
              [&] {
                if (!err.empty()) return;
                std::size_t i = idx++;
                if (i >= len) {
                  if (f.mode & (req | opt))
                    err = "invalid length " + std::to_string(i) + ", expected struct " + std::string(record_name<R>()) +
                          " with " + std::to_string(n) + " element" + (n == 1 ? "" : "s");
                  return;
                }
                using M = std::remove_cvref_t<decltype(out.*(f.member))>;
                PathGuard g(ctx, std::to_string(i));
                auto r = read<M>(v[i], ctx, f.mode);
                if (!r) err = std::move(r.error());
                else out.*(f.member) = std::move(*r);
              }(),
              ...);
        },
        fields);
    if (!err.empty()) return std::unexpected(std::move(err));
    if (len > n) return std::unexpected("invalid length " + std::to_string(len) + ", expected fewer elements in array");
    return out;
  }
  return std::unexpected(invalid_type(v, "struct " + std::string(record_name<R>())));
}

template <typename E>
std::expected<E, std::string> read_enum(const Value& v) {
  const auto& n = paravonix_enum_names(static_cast<const E*>(nullptr));
  auto by_name = [&](const std::string& s) -> std::expected<E, std::string> {
    for (std::size_t i = 0; i < n.names.size(); ++i)
      if (n.names[i] == s) return static_cast<E>(i);
    return std::unexpected("unknown variant `" + s + "`, expected " + n.expected_list);
  };
  if (v.is_string()) return by_name(v.get_ref<const std::string&>());
  if (v.is_object()) {
    if (v.size() != 1) return std::unexpected(invalid_value("map", "map with a single key"));
    auto it = v.begin();
    auto e = by_name(it.key());
    if (!e) return e;
    if (!it.value().is_null()) return std::unexpected(invalid_type(it.value(), "unit"));
    return e;
  }
  return std::unexpected(invalid_type(v, "string or map"));
}

}  // namespace detail

template <typename T>
void write(Writer& w, const T& v) {
  if constexpr (requires { Codec<T>::write(w, v); }) {
    Codec<T>::write(w, v);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_signed_v<T>) w.integer(static_cast<std::int64_t>(v));
    else w.unsigned_integer(static_cast<std::uint64_t>(v));
  } else if constexpr (std::is_floating_point_v<T>) {
    w.number(static_cast<double>(v));
  } else if constexpr (std::is_same_v<T, Value>) {
    w.value(v);
  } else if constexpr (is_optional<T>::value) {
    if (v) write(w, *v);
    else w.null();
  } else if constexpr (is_vector<T>::value) {
    w.begin_array();
    for (const auto& e : v) write(w, e);
    w.end_array();
  } else if constexpr (Enum<T>) {
    w.string(enum_name(v));
  } else if constexpr (Record<T>) {
    detail::write_record(w, v);
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

template <typename T>
std::expected<T, std::string> read(const Value& v, ReadCtx& ctx, FieldMode mode) {
  if constexpr (requires { Codec<T>::read(v, ctx, mode); }) {
    return Codec<T>::read(v, ctx, mode);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    if (ctx.consume) return std::move(const_cast<Value&>(v).get_ref<std::string&>());
    return v.get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
  } else if constexpr (std::is_integral_v<T>) {
    return detail::read_integer<T>(v, mode);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
    return v.get<T>();
  } else if constexpr (std::is_same_v<T, Value>) {
    if (ctx.consume) return std::move(const_cast<Value&>(v));
    return v;
  } else if constexpr (is_optional<T>::value) {
    if (v.is_null()) return T{};
    auto r = read<typename T::value_type>(v, ctx, mode);
    if (!r) return std::unexpected(std::move(r.error()));
    return T{std::move(*r)};
  } else if constexpr (is_vector<T>::value) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    T out;
    out.reserve(v.size());
    std::size_t i = 0;
    for (const auto& e : v) {
      PathGuard g(ctx, std::to_string(i++));
      auto r = read<typename T::value_type>(e, ctx, mode);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  } else if constexpr (Enum<T>) {
    return detail::read_enum<T>(v);
  } else if constexpr (Record<T>) {
    return detail::read_record<T>(v, ctx);
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

// ---------------------------------------------------------------------------------------------------------
// Entry points

template <typename T>
std::string to_json(const T& v) {
  std::string out;
  Writer w(out, false);
  write(w, v);
  return out;
}

template <typename T>
std::string to_json_pretty(const T& v) {
  std::string out;
  Writer w(out, true);
  write(w, v);
  return out;
}

template <typename T>
std::expected<T, std::string> from_json(const Value& v) {
  ReadCtx ctx;
  return read<T>(v, ctx, def);
}

template <typename T>
std::expected<T, std::string> from_json(const Document& d) {
  ReadCtx ctx;
  ctx.duplicates = &d.duplicates;
  return read<T>(d.root, ctx, def);
}

template <typename T>
std::expected<T, std::string> from_json_text(std::string_view text) {
  auto d = parse_document(text);
  if (!d) return std::unexpected(std::move(d.error()));
  ReadCtx ctx;
  ctx.duplicates = &d->duplicates;
  ctx.consume = true;
  return read<T>(d->root, ctx, def);
}

}  // namespace paravonix::core::json

// Describes a record's fields, in output order. Use at namespace scope next to the struct.
#define PARAVONIX_RECORD(Type, ...)                                                                     \
  [[maybe_unused]] inline const auto& paravonix_record_fields(const Type*) {                            \
    using Self = Type;                                                                                  \
    static const auto fields = std::make_tuple(__VA_ARGS__);                                            \
    return fields;                                                                                      \
  }                                                                                                     \
  [[maybe_unused]] constexpr std::string_view paravonix_record_name(const Type*) { return #Type; }

#define PV_FIELD(member, mode)                                              \
  ::paravonix::core::json::Field<Self, decltype(Self::member)> {            \
    #member, &Self::member, ::paravonix::core::json::FieldMode(mode)        \
  }

// Declares `enum class Name { a, b, ... }` whose JSON names are the enumerators as written.
#define PARAVONIX_ENUM(Name, ...)                                                                  \
  enum class Name { __VA_ARGS__ };                                                                 \
  [[maybe_unused]] inline const ::paravonix::core::json::detail::EnumNames& paravonix_enum_names( \
      const Name*) {                                                                               \
    static const ::paravonix::core::json::detail::EnumNames n(#__VA_ARGS__);                      \
    return n;                                                                                      \
  }
