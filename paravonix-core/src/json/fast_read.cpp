// The fast reader: simdjson's DOM walked into our values. It accepts only what the SAX reader accepts and gives
// the same values and duplicate list; whenever it is not sure (any error, a byte-order mark, deep nesting, a
// negative zero, an escaped lone surrogate) it declines and the SAX reader reads the text again, so every
// message stays the SAX reader's.
#include <cmath>
#include <cstring>

#include <simdjson.h>

#include "paravonix/core/json.hpp"

namespace paravonix::core::json {

namespace {

// Below the SAX reader's limit, so a document near it is always left to that reader's verdict.
constexpr std::size_t kFastMaxDepth = 100;

namespace dom = simdjson::dom;

struct Segment {
  std::string_view key;
  std::size_t index = 0;
  bool is_index = false;
};

// simdjson turns an escaped lone surrogate into its three-byte form; valid input never holds that form.
bool has_surrogate(std::string_view s) {
  const char* p = s.data();
  const char* end = p + s.size();
  while ((p = static_cast<const char*>(std::memchr(p, '\xED', static_cast<std::size_t>(end - p))))) {
    if (p + 1 < end && static_cast<unsigned char>(p[1]) >= 0xA0) return true;
    ++p;
  }
  return false;
}

// True when every value is one the walk below builds exactly as the SAX reader would.
bool walkable(dom::element e) {
  switch (e.type()) {
    case dom::element_type::ARRAY:
      for (dom::element child : dom::array(e))
        if (!walkable(child)) return false;
      return true;
    case dom::element_type::OBJECT:
      for (dom::key_value_pair kv : dom::object(e))
        if (has_surrogate(kv.key) || !walkable(kv.value)) return false;
      return true;
    case dom::element_type::STRING: {
      std::string_view s;
      return e.get(s) == simdjson::SUCCESS && !has_surrogate(s);
    }
    case dom::element_type::DOUBLE: {
      double v = 0;
      // "-0.0" and the like: the SAX reader's value is the judge.
      return e.get(v) == simdjson::SUCCESS && std::isfinite(v) && !(v == 0 && std::signbit(v));
    }
    default: return true;
  }
}

// Builds the values of a document that `walkable` accepted (so nothing here can fail).
class Walker {
 public:
  explicit Walker(Document& d) : doc_(d) {}

  void value(dom::element e, Value& out) {
    switch (e.type()) {
      case dom::element_type::ARRAY: array(dom::array(e), out); return;
      case dom::element_type::OBJECT: object(dom::object(e), out); return;
      case dom::element_type::STRING: out = Value(std::string(e.get_string().value_unsafe())); return;
      case dom::element_type::INT64: {
        std::int64_t v = e.get_int64().value_unsafe();
        // The SAX reader keeps a number without a sign as unsigned.
        if (v >= 0) out = Value(static_cast<std::uint64_t>(v));
        else out = Value(v);
        return;
      }
      case dom::element_type::UINT64: out = Value(e.get_uint64().value_unsafe()); return;
      case dom::element_type::DOUBLE: out = Value(e.get_double().value_unsafe()); return;
      case dom::element_type::BOOL: out = Value(e.get_bool().value_unsafe()); return;
      case dom::element_type::NULL_VALUE: out = Value(nullptr); return;
    }
  }

 private:
  void array(dom::array a, Value& out) {
    out = Value::array();
    auto& vec = out.get_ref<Value::array_t&>();
    vec.reserve(a.size());
    std::size_t i = 0;
    for (dom::element child : a) {
      segs_.push_back(Segment{{}, i++, true});
      value(child, vec.emplace_back());
      segs_.pop_back();
    }
  }

  void object(dom::object o, Value& out) {
    out = Value::object();
    auto& map = out.get_ref<Value::object_t&>();
    for (dom::key_value_pair kv : o) {
      auto [it, fresh] = map.try_emplace(std::string(kv.key));
      if (!fresh) {
        doc_.duplicates.push_back({pointer(), it->first});
        it->second = Value();
      }
      segs_.push_back(Segment{it->first, 0, false});
      value(kv.value, it->second);
      segs_.pop_back();
    }
  }

  std::string pointer() const {
    std::string p;
    for (const auto& s : segs_) {
      p.push_back('/');
      if (s.is_index) {
        p += std::to_string(s.index);
        continue;
      }
      for (char c : s.key) {
        if (c == '~') p += "~0";
        else if (c == '/') p += "~1";
        else p.push_back(c);
      }
    }
    return p;
  }

  Document& doc_;
  std::vector<Segment> segs_;
};

bool starts_with_bom(std::string_view text) { return text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF"; }

// The integer "-0" is signed to the SAX reader, while simdjson's value does not say it had a sign. A text that
// may hold it is left to the SAX reader (dates and the like in strings have a digit after the zero).
bool may_hold_negative_zero(std::string_view text) {
  for (std::size_t at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 2)) {
    const char next = at + 2 < text.size() ? text[at + 2] : ' ';
    if (!(next >= '0' && next <= '9') && next != '.' && next != 'e' && next != 'E') return true;
  }
  return false;
}

// Parses `data` (which has at least simdjson::SIMDJSON_PADDING readable bytes past `size` when `padded`);
// `release` is called once simdjson no longer needs the input, before the values are built.
template <typename Release>
std::optional<Document> fast_parse(const char* data, std::size_t size, bool padded, Release release) {
  if (size == 0 || starts_with_bom({data, size}) || may_hold_negative_zero({data, size})) return std::nullopt;
  dom::parser parser;
  if (parser.allocate(size, kFastMaxDepth) != simdjson::SUCCESS) return std::nullopt;
  dom::element root;
  if (parser.parse(data, size, !padded).get(root) != simdjson::SUCCESS || !walkable(root)) return std::nullopt;
  release();
  Document doc;
  Walker(doc).value(root, doc.root);
  return doc;
}

}  // namespace

namespace detail {
std::optional<Document> parse_document_fast(std::string_view text) {
  return fast_parse(text.data(), text.size(), false, [] {});
}
}  // namespace detail

std::expected<Document, std::string> parse_document(std::string_view text) {
  if (auto d = detail::parse_document_fast(text)) return std::move(*d);
  // Only a text the fast reader declined pays for the check, which refuses a malformed one before the SAX reader
  // builds anything of it.
  if (auto e = detail::refuse_malformed(text)) return std::unexpected(std::move(*e));
  return detail::parse_document_sax(text);
}

static_assert(kOwnedTextPadding >= simdjson::SIMDJSON_PADDING);

std::expected<Document, std::string> parse_document_owned(std::string&& text) {
  std::string buffer = std::move(text);
  buffer.reserve(buffer.size() + simdjson::SIMDJSON_PADDING);
  // The text is let go as soon as the values no longer need it, which keeps the peak at about twice its size.
  auto d = fast_parse(buffer.data(), buffer.size(), true, [&] { std::string().swap(buffer); });
  if (d) return std::move(*d);
  if (auto e = detail::refuse_malformed(buffer)) return std::unexpected(std::move(*e));
  return detail::parse_document_sax(buffer);
}

}  // namespace paravonix::core::json
