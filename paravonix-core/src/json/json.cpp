#include "paravonix/core/json.hpp"
#include "paravonix/core/encoding.hpp"
#include "paravonix/core/json_scan.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace paravonix::core::json {

// ---------------------------------------------------------------------------------------------------------
// Writer

namespace {
constexpr std::size_t kFlushAt = 1 << 16;

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not valid.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n;
  std::uint32_t cp;
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) n = 2, cp = b & 0x1F;
  else if (b >= 0xE0 && b <= 0xEF) n = 3, cp = b & 0x0F;
  else if (b >= 0xF0 && b <= 0xF4) n = 4, cp = b & 0x07;
  else return 0;
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}
}  // namespace

namespace {
// True when one of the eight bytes needs a look: a control character, '"', '\\' or a non-ASCII byte.
inline bool word_needs_look(std::uint64_t x) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  auto has_zero = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
  std::uint64_t below_space = (x - ones * 0x20) & ~x & highs;
  return (below_space | has_zero(x ^ (ones * '"')) | has_zero(x ^ (ones * '\\')) | (x & highs)) != 0;
}
}  // namespace

namespace {
// Bytes that go to the output as they are without a closer look.
constexpr auto kPlainByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\';
  return t;
}();
}  // namespace

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  const char* data = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0, run = 0;
  for (;;) {
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, data + i, 8);
      if (word_needs_look(w)) break;
      i += 8;
    }
    while (i < n && kPlainByte[static_cast<unsigned char>(data[i])]) ++i;
    if (i >= n) break;
    auto c = static_cast<unsigned char>(data[i]);
    if (c >= 0x80) {
      if (std::size_t len = utf8_sequence(s, i)) {
        i += len;
        continue;
      }
    }
    out.append(data + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (c < 0x20) {
          char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
          out.append(esc, 6);
        } else {
          out += "\xEF\xBF\xBD";  // a byte that is no part of valid UTF-8
        }
    }
    ++i;
    run = i;
  }
  out.append(data + run, n - run);
  out.push_back('"');
}

namespace {
// Shortest round-trip digits of a finite positive double and the decimal exponent of the first digit.
void shortest_digits(double v, std::string& digits, int& exp10) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, r.ptr - buf);
  auto e = s.find('e');
  std::string_view mant = s.substr(0, e);
  exp10 = std::atoi(std::string(s.substr(e + 1)).c_str());
  digits.clear();
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}

std::string fixed_from_digits(const std::string& digits, int exp10) {
  std::string out;
  int point = exp10 + 1;  // digits before the decimal point
  if (point <= 0) {
    out = "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits;
    out.append(static_cast<std::size_t>(point) - digits.size(), '0');
    out += ".0";
  } else {
    out = digits.substr(0, point) + "." + digits.substr(point);
  }
  return out;
}
}  // namespace

std::string python_float_repr(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "Infinity" : "-Infinity";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  std::string sign = v < 0 ? "-" : "";
  std::string digits;
  int e;
  shortest_digits(std::fabs(v), digits, e);
  if (e < -4 || e >= 16) {
    std::string out = sign + digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char eb[16];
    std::snprintf(eb, sizeof eb, "e%c%02d", e < 0 ? '-' : '+', e < 0 ? -e : e);
    return out + eb;
  }
  return sign + fixed_from_digits(digits, e);
}

std::string message_float_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  std::string digits;
  int e;
  shortest_digits(std::fabs(v), digits, e);
  std::string sign = v < 0 ? "-" : "";
  const int len = static_cast<int>(digits.size());
  const int kk = e + 1;  // the value lies in [10^(kk-1), 10^kk)
  const int k = kk - len;
  if ((k >= 0 && kk <= 16) || (kk > 0 && kk <= 16) || (kk > -5 && kk <= 0)) return sign + fixed_from_digits(digits, e);
  std::string out = sign + digits.substr(0, 1);
  if (len > 1) out += "." + digits.substr(1);
  return out + "e" + std::to_string(kk - 1);
}

Writer::Writer(std::string& out, bool pretty) : out_(&out), pretty_(pretty) {}
Writer::Writer(int fd, bool pretty) : out_(&buffer_), fd_(fd), pretty_(pretty) { buffer_.reserve(kFlushAt * 2); }
Writer::~Writer() {
  if (fd_ >= 0) flush();
}

void Writer::put(std::string_view s) {
  // A long piece (a run of rows made elsewhere) goes to the descriptor as it is, never through the buffer.
  if (fd_ >= 0 && s.size() >= kFlushAt) {
    flush();
    write_out(s);
    return;
  }
  out_->append(s);
  if (fd_ >= 0 && buffer_.size() >= kFlushAt) flush();
}

void Writer::write_out(std::string_view s) {
  std::size_t off = 0;
  while (!failed_ && off < s.size()) {
    ssize_t n = ::write(fd_, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failed_ = true;
    else off += static_cast<std::size_t>(n);
  }
}
void Writer::put(char c) { out_->push_back(c); }
void Writer::reserve(std::size_t more) {
  if (fd_ < 0) out_->reserve(out_->size() + more);
}

bool Writer::flush() {
  if (fd_ < 0) return true;
  write_out(buffer_);
  buffer_.clear();
  return !failed_;
}

void Writer::newline_indent(std::size_t depth) {
  out_->push_back('\n');
  out_->append(depth * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_element_.empty()) return;
  auto& any = has_element_.back();
  if (any) out_->push_back(',');
  any = 1;
  if (pretty_) newline_indent(has_element_.size());
}

void Writer::open_container(char bracket) {
  before_value();
  put(bracket);
  has_element_.push_back(0);
}
void Writer::close_container(char bracket) {
  bool any = has_element_.back();
  has_element_.pop_back();
  if (pretty_ && any) newline_indent(has_element_.size());
  put(bracket);
  if (fd_ >= 0 && buffer_.size() >= kFlushAt) flush();
}
void Writer::begin_object() { open_container('{'); }
void Writer::end_object() { close_container('}'); }
void Writer::begin_array() { open_container('['); }
void Writer::end_array() { close_container(']'); }
void Writer::key(std::string_view k) {
  before_value();
  append_quoted(*out_, k);
  put(pretty_ ? std::string_view(": ") : std::string_view(":"));
  after_key_ = true;
}
void Writer::plain_key(std::string_view k) {
  before_value();
  out_->push_back('"');
  out_->append(k);
  out_->append(pretty_ ? std::string_view("\": ") : std::string_view("\":"));
  after_key_ = true;
}
void Writer::null() {
  before_value();
  put("null");
}
void Writer::boolean(bool b) {
  before_value();
  put(b ? "true" : "false");
}
void Writer::integer(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  put(std::string_view(buf, r.ptr - buf));
}
void Writer::unsigned_integer(std::uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  put(std::string_view(buf, r.ptr - buf));
}
void Writer::number(double v) {
  if (!std::isfinite(v)) {
    null();
    return;
  }
  before_value();
  put(python_float_repr(v));
}
void Writer::string(std::string_view s) {
  before_value();
  append_quoted(*out_, s);
  if (fd_ >= 0 && buffer_.size() >= kFlushAt) flush();
}
void Writer::raw(std::string_view json_text) {
  before_value();
  put(json_text);
}

void Writer::raw_elements(std::span<const std::string_view> runs) {
  std::size_t total = 0;
  for (std::string_view run : runs) total += run.size();
  if (fd_ >= 0 || pretty_ || total < (std::size_t{1} << 20)) {
    for (std::string_view run : runs)
      if (!run.empty()) raw(run);
    return;
  }
  // Where each run goes; the first takes the comma (if any) that before_value puts down.
  std::vector<std::pair<std::size_t, std::string_view>> jobs;
  std::size_t at = 0;
  for (std::string_view run : runs) {
    if (run.empty()) continue;
    if (jobs.empty()) {
      before_value();
      at = out_->size();
    } else {
      ++at;
    }
    jobs.emplace_back(at, run);
    at += run.size();
  }
  // Grown first: libstdc++ 12's resize_and_overwrite hands a growing string's op more room than asked (its new
  // capacity), and the text would end in that many unwritten bytes.
  if (at > out_->capacity()) out_->reserve(std::max(at, 2 * out_->capacity()));
  out_->resize_and_overwrite(at, [&](char* o, std::size_t n) {
    tbb::parallel_for(std::size_t{0}, jobs.size(), [&](std::size_t k) {
      const auto& [to, run] = jobs[k];
      if (k) o[to - 1] = ',';
      std::memcpy(o + to, run.data(), run.size());
    });
    return n;
  });
}

void Writer::value(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: null(); break;
    case Value::value_t::boolean: boolean(v.get<bool>()); break;
    case Value::value_t::number_integer: integer(v.get<std::int64_t>()); break;
    case Value::value_t::number_unsigned: unsigned_integer(v.get<std::uint64_t>()); break;
    case Value::value_t::number_float: number(v.get<double>()); break;
    case Value::value_t::string: string(v.get_ref<const std::string&>()); break;
    case Value::value_t::array:
      begin_array();
      for (const auto& e : v) value(e);
      end_array();
      break;
    case Value::value_t::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        key(it.key());
        value(it.value());
      }
      end_object();
      break;
    default: null(); break;
  }
}

// ---------------------------------------------------------------------------------------------------------
// Messages

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // C1 controls (U+0080..U+009F) are control characters too.
    if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F &&
        static_cast<unsigned char>(s[i + 1]) >= 0x80) {
      char b[12];
      std::snprintf(b, sizeof b, "\\u{%x}", static_cast<unsigned>(static_cast<unsigned char>(s[++i])));
      out += b;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char b[12];
          std::snprintf(b, sizeof b, "\\u{%x}", c);
          out += b;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

std::string unexpected(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Value::value_t::number_float: return "floating point `" + message_float_text(v.get<double>()) + "`";
    case Value::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "unknown";
  }
}

std::string invalid_type(const Value& v, std::string_view expected) {
  return "invalid type: " + unexpected(v) + ", expected " + std::string(expected);
}

std::string invalid_value(std::string_view unexpected_desc, std::string_view expected) {
  return "invalid value: " + std::string(unexpected_desc) + ", expected " + std::string(expected);
}

namespace detail {
std::vector<std::string_view> split_enum_names(std::string_view list) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= list.size()) {
    std::size_t j = list.find(',', i);
    if (j == std::string_view::npos) j = list.size();
    std::string_view part = list.substr(i, j - i);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front()))) part.remove_prefix(1);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) part.remove_suffix(1);
    if (!part.empty()) out.push_back(part);
    i = j + 1;
  }
  return out;
}

EnumNames::EnumNames(std::string_view list) : names(split_enum_names(list)) {
  expected_list = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) expected_list += ", ";
    expected_list += "`" + std::string(names[i]) + "`";
  }
}
}  // namespace detail

// ---------------------------------------------------------------------------------------------------------
// Parsing

namespace {
void append_segment(std::string& ptr, std::string_view seg) {
  ptr.push_back('/');
  for (char c : seg) {
    if (c == '~') ptr += "~0";
    else if (c == '/') ptr += "~1";
    else ptr.push_back(c);
  }
}

std::string pointer_of(const std::vector<std::string>& segs) {
  std::string p;
  for (const auto& s : segs) append_segment(p, s);
  return p;
}

// The reader's own words of its message, without the token it quotes ("; last read: '…'"): that is the text's
// bytes, which may hold any of the phrases the message is told apart by.
std::string reader_words(std::string what, const std::string& token) {
  const std::string quoted = "; last read: '" + token + "'";
  if (const auto at = what.find(quoted); at != std::string::npos) what.erase(at, quoted.size());
  return what;
}

class Sax {
 public:
  explicit Sax(Document& d) : doc_(d) {}

  bool null() { return place(Value(nullptr)) != nullptr; }
  bool boolean(bool b) { return place(Value(b)) != nullptr; }
  bool number_integer(Value::number_integer_t v) { return place(Value(v)) != nullptr; }
  bool number_unsigned(Value::number_unsigned_t v) { return place(Value(v)) != nullptr; }
  bool number_float(Value::number_float_t v, const std::string&) { return place(Value(v)) != nullptr; }
  bool string(std::string& s) { return place(Value(std::move(s))) != nullptr; }
  bool binary(Value::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Value::object()); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    Value* obj = stack_.back();
    if (obj->contains(k)) doc_.duplicates.push_back({pointer_of(segs_), k});
    key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t pos, const std::string& token, const nlohmann::detail::exception& ex) {
    error_pos_ = pos;
    error_ = reader_words(ex.what(), token);
    return false;
  }

  std::size_t error_pos_ = 0;  // just past the offending token
  std::string error_;
  // Nesting is capped like the reader whose messages we give, so that deep input cannot exhaust the stack
  // of the recursive code that later walks the value.
  static constexpr std::size_t kMaxDepth = 128;
  bool too_deep_ = false;

 private:
  // Puts a value where the parse stands and returns it; `seg` receives its path segment.
  Value* place(Value&& v, std::string* seg = nullptr) {
    if (stack_.empty()) {
      doc_.root = std::move(v);
      return &doc_.root;
    }
    Value* parent = stack_.back();
    if (parent->is_array()) {
      if (seg) *seg = std::to_string(parent->size());
      parent->push_back(std::move(v));
      return &parent->back();
    }
    if (seg) *seg = key_;
    Value& slot = (*parent)[key_];
    slot = std::move(v);
    return &slot;
  }
  bool open(Value&& container) {
    if (stack_.size() + 1 >= kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    std::string seg;
    bool root = stack_.empty();
    Value* p = place(std::move(container), &seg);
    if (!root) segs_.push_back(std::move(seg));
    stack_.push_back(p);
    return true;
  }
  bool close() {
    stack_.pop_back();
    if (!stack_.empty()) segs_.pop_back();
    return true;
  }

  Document& doc_;
  std::vector<Value*> stack_;
  std::vector<std::string> segs_;
  std::string key_;
};

std::string position(std::string_view text, std::size_t pos) {
  std::size_t line = 1, col = 0;
  for (std::size_t i = 0; i < pos && i < text.size(); ++i) {
    if (text[i] == '\n') line++, col = 0;
    else col++;  // columns count bytes, as the reader whose messages we give does
  }
  return "line " + std::to_string(line) + " column " + std::to_string(col);
}

// Offset of the opening bracket that reaches `depth` levels of nesting.
std::size_t offset_of_depth(std::string_view text, std::size_t depth) {
  std::size_t d = 0;
  bool in_string = false, escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++d == depth) return i;
    } else if (c == ']' || c == '}') {
      --d;
    }
  }
  return text.size();
}

// Offset of the first byte after the complete value that `text` begins with (white space skipped). The value is
// known to be well formed: the parser only complains about what follows it.
std::size_t trailing_start(std::string_view text) {
  auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  std::size_t i = 0;
  while (i < text.size() && is_ws(text[i])) ++i;
  if (i < text.size() && text[i] != '[' && text[i] != '{' && text[i] != '"') {
    // a bare literal or number
    if (text[i] == 't' || text[i] == 'n') i += 4;
    else if (text[i] == 'f') i += 5;
    else
      while (i < text.size() && ((text[i] >= '0' && text[i] <= '9') || text[i] == '-' || text[i] == '+' ||
                                 text[i] == '.' || text[i] == 'e' || text[i] == 'E'))
        ++i;
  } else {
    std::size_t depth = 0;
    bool in_string = false, escaped = false;
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (in_string) {
        if (escaped) escaped = false;
        else if (c == '\\') escaped = true;
        else if (c == '"') in_string = false;
      } else if (c == '"') {
        in_string = true;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        --depth;
      }
      if (depth == 0 && !in_string) {
        ++i;
        break;
      }
    }
  }
  while (i < text.size() && is_ws(text[i])) ++i;
  return i;
}

// Follows the SAX reader's grammar and nesting cap without building anything: the same verdict and error.
class SaxCheck {
 public:
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(Value::number_integer_t) { return true; }
  bool number_unsigned(Value::number_unsigned_t) { return true; }
  bool number_float(Value::number_float_t, const std::string&) { return true; }
  bool string(std::string&) { return true; }
  bool binary(Value::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(); }
  bool end_array() { return close(); }
  bool key(std::string&) { return true; }
  bool parse_error(std::size_t pos, const std::string& token, const nlohmann::detail::exception& ex) {
    error_pos_ = pos;
    error_ = reader_words(ex.what(), token);
    return false;
  }
  std::size_t error_pos_ = 0;
  std::string error_;
  bool too_deep_ = false;

 private:
  bool open() {
    if (depth_ + 1 >= Sax::kMaxDepth) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }
  std::size_t depth_ = 0;
};

// The message of a failed SAX read of `text`; `error_pos` already in `text`'s offsets.
template <typename S>
std::string sax_error_text(std::string_view text, const S& sax, std::size_t error_pos) {
  if (sax.too_deep_) return "recursion limit exceeded at " + position(text, offset_of_depth(text, Sax::kMaxDepth) + 1);
  std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return "EOF while parsing a value at " + position(text, text.size());
  const std::string& said = sax.error_;
  if (said.find("expected end of input") != std::string::npos)
    return "trailing characters at " + position(text, trailing_start(text) + 1);
  if (said.find("number overflow") != std::string::npos) return "number out of range at " + position(text, error_pos);
  if (said.find("unexpected end of input") != std::string::npos)
    return "EOF while parsing a value at " + position(text, text.size());
  std::size_t at = error_pos ? error_pos : 1;
  return "expected value at " + position(text, at);
}

// A byte run left out of the text the check reads: `at` is its place in that shorter text, `from` in the text.
struct Cut {
  std::size_t at, removed, from;
};

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// What one pass over a text finds out about the SAX reader's verdict on it.
struct Scan {
  bool malformed = false;  // surely refused (a fault of form, nesting past the cap, a byte-order mark)
  bool doubt = false;      // well formed, but holding what only the reader can judge (bad UTF-8, a lone
                           // surrogate escape, a number that may be out of range)
  std::vector<Cut> cuts;   // long stretches of string content the reader surely takes, left out of its read
};

// One pass over the text by its grammar, without building anything. Memory: one byte per open bracket and one
// entry per cut. Inside strings, content the reader surely takes (valid UTF-8, valid escapes) is cut out but for
// a head and a tail, so that the reader, if it must read the text, never holds a long token.
Scan scan_text(std::string_view t) {
  constexpr std::size_t kLongRun = 256, kKeep = 32, kPiece = 1 << 16, kRing = 64;
  Scan out;
  std::size_t removed = 0;
  const auto* b = reinterpret_cast<const unsigned char*>(t.data());
  const std::size_t n = t.size();
  auto add_cut = [&](std::size_t from, std::size_t to) {
    if (!out.cuts.empty() && out.cuts.back().at == from - removed) out.cuts.back().removed += to - from;
    else out.cuts.push_back({from - removed, to - from, from});
    removed += to - from;
  };
  // Past the string whose quote is at q, or npos at a fault (which may be the end of the text).
  auto string = [&](std::size_t q) -> std::size_t {
    // The current stretch of content the reader surely takes begins at s_begin; its units (escapes and pieces of
    // plain bytes, each beginning on a character) start at the offsets in `ring` (the last kRing of them).
    std::size_t s_begin = q + 1, cut_from = scan::npos, last_piece = scan::npos, units = 0;
    std::array<std::size_t, kRing> ring{};
    auto unit = [&](std::size_t start, std::size_t end, bool plain) {
      ring[units++ % kRing] = start;
      last_piece = plain ? start : scan::npos;
      if (cut_from != scan::npos) return;
      const std::size_t want = s_begin + kKeep;
      if (start >= want) {
        cut_from = start;
      } else if (plain && end > want) {
        std::size_t p = want;
        while (p < end && is_continuation(b[p])) ++p;
        if (p < end) cut_from = p;
      }
    };
    // Ends the stretch at `end` (past its last unit), cutting its middle, and begins the next one there.
    auto close = [&](std::size_t end) {
      if (cut_from != scan::npos && end - s_begin > kLongRun) {
        const std::size_t target = end - kKeep;
        std::size_t to = scan::npos;
        if (last_piece != scan::npos && last_piece <= target) {
          to = target;
          while (to > last_piece && is_continuation(b[to])) --to;
        } else {
          for (std::size_t k = units; k > 0 && units - k < kRing; --k)
            if (ring[(k - 1) % kRing] <= target) {
              to = ring[(k - 1) % kRing];
              break;
            }
        }
        if (to != scan::npos && to > cut_from) add_cut(cut_from, to);
      }
      s_begin = end;
      cut_from = last_piece = scan::npos;
      units = 0;
    };
    std::size_t i = q + 1;
    for (;;) {
      const std::size_t run = i;
      i = scan::skip_plain_string_bytes(t, i);
      for (std::size_t from = run; from < i;) {
        std::size_t to = std::min(i, from + kPiece);
        if (to < i)
          while (to > from && is_continuation(b[to])) --to;
        if (to == from) to = std::min(i, from + kPiece);
        if (is_valid_utf8(t.substr(from, to - from))) {
          unit(from, to, true);
        } else {
          out.doubt = true;
          close(from);
          s_begin = to;
        }
        from = to;
      }
      if (i >= n) {
        close(i);
        return scan::npos;
      }
      if (b[i] == '"') {
        close(i);
        return i + 1;
      }
      if (b[i] < 0x20 || i + 1 >= n) {
        close(i);
        return scan::npos;
      }
      const char e = t[i + 1];
      if (e == 'u') {
        auto hex4 = [&](std::size_t at, unsigned& v) {
          if (at + 4 > n) return false;
          v = 0;
          for (std::size_t k = at; k < at + 4; ++k) {
            const char h = t[k];
            if (!std::isxdigit(static_cast<unsigned char>(h))) return false;
            v = v * 16 + static_cast<unsigned>(scan::is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
          }
          return true;
        };
        unsigned v = 0, w = 0;
        if (!hex4(i + 2, v)) {
          close(i);
          return scan::npos;
        }
        if (v >= 0xD800 && v <= 0xDBFF && i + 7 < n && t[i + 6] == '\\' && t[i + 7] == 'u' && hex4(i + 8, w) &&
            w >= 0xDC00 && w <= 0xDFFF) {
          unit(i, i + 12, false);
          i += 12;
        } else if (v >= 0xD800 && v <= 0xDFFF) {
          // A lone surrogate: the reader's to judge, and no part of a stretch.
          out.doubt = true;
          close(i);
          i += 6;
          s_begin = i;
        } else {
          unit(i, i + 6, false);
          i += 6;
        }
      } else if (e && std::strchr("\"\\/bfnrt", e)) {
        unit(i, i + 2, false);
        i += 2;
      } else {
        close(i);
        return scan::npos;
      }
    }
  };
  auto number = [&](std::size_t from, std::size_t to) {
    if (scan::number_may_overflow(t, from, to)) out.doubt = true;
  };
  if (t.starts_with("\xEF\xBB\xBF")) {
    out.malformed = true;
    return out;
  }
  const std::size_t end = scan::skip_value(t, 0, Sax::kMaxDepth, string, number);
  out.malformed = end == scan::npos || scan::skip_ws(t, end) != n;
  return out;
}

// The text as the check reads it: the cut runs left out, without a copy.
class CutIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CutIterator() = default;
  CutIterator(const char* data, std::size_t at, const std::vector<Cut>* cuts, std::size_t next)
      : data_(data), at_(at), cuts_(cuts), next_(next) {
    skip();
  }
  reference operator*() const { return data_[at_]; }
  CutIterator& operator++() {
    ++at_;
    skip();
    return *this;
  }
  CutIterator operator++(int) {
    CutIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CutIterator& o) const { return at_ == o.at_; }

 private:
  void skip() {
    while (cuts_ && next_ < cuts_->size() && (*cuts_)[next_].from == at_) at_ += (*cuts_)[next_++].removed;
  }
  const char* data_ = nullptr;
  std::size_t at_ = 0;
  const std::vector<Cut>* cuts_ = nullptr;
  std::size_t next_ = 0;
};

// The SAX reader's verdict on the text, read without its cut runs: none when it takes the text.
std::optional<std::string> check_without_cuts(std::string_view text, const std::vector<Cut>& cuts) {
  if (text.starts_with("\xEF\xBB\xBF")) return "expected value at line 1 column 1";
  SaxCheck sax;
  CutIterator first(text.data(), 0, &cuts, 0), last(text.data(), text.size(), nullptr, 0);
  if (Value::sax_parse(first, last, &sax, nlohmann::json::input_format_t::json, true, false)) return std::nullopt;
  std::size_t pos = sax.error_pos_;
  std::size_t back = 0;
  for (const Cut& c : cuts)
    if (c.at < pos) back += c.removed;
  return sax_error_text(text, sax, pos + back);
}

}  // namespace

std::string ReadCtx::pointer() const { return pointer_of(path); }

std::optional<std::string> detail::refuse_malformed(std::string_view text) {
  Scan s = scan_text(text);
  if (!s.malformed) return std::nullopt;
  return check_without_cuts(text, s.cuts);
}

std::optional<std::string> detail::syntax_error(std::string_view text) {
  Scan s = scan_text(text);
  if (!s.malformed && !s.doubt) return std::nullopt;
  return check_without_cuts(text, s.cuts);
}

std::expected<Document, std::string> detail::parse_document_sax(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return std::unexpected("expected value at line 1 column 1");
  Document doc;
  Sax sax(doc);
  bool ok = Value::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, true, false);
  if (!ok) return std::unexpected(sax_error_text(text, sax, sax.error_pos_));
  return doc;
}

std::expected<Value, std::string> parse(std::string_view text) {
  auto d = parse_document(text);
  if (!d) return std::unexpected(std::move(d.error()));
  return std::move(d->root);
}


}  // namespace paravonix::core::json
