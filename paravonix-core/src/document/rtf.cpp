#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <vector>

#include "document/decode_adapter.hpp"
#include "document/document_messages.hpp"
#include "document/text_util.hpp"
#include "paravonix/core/document.hpp"

namespace paravonix::core {

namespace {

constexpr std::string_view kSkippedDestinations[] = {
    "fonttbl",  "colortbl", "stylesheet", "info",     "pict",        "object",           "objdata",
    "datastore", "themedata", "latentstyles", "listtable", "listoverridetable", "revtbl", "xmlnstbl",
    "colorschememapping", "wgrffmtfilter", "pnseclvl", "fldinst", "generator", "header", "footer",
    "headerf", "headerl", "headerr", "footerf", "footerl", "footerr", "footnote", "nonshppict", "shppict"};

bool is_letter(std::uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }
int hex_value(std::uint8_t c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string_view code_page_decoder(ByteView b) {
  const std::string_view head(reinterpret_cast<const char*>(b.data()), std::min<std::size_t>(b.size(), 4096));
  const auto at = head.find("\\ansicpg");
  if (at == std::string_view::npos) return "windows-1252";
  std::size_t i = at + 8;
  std::size_t j = i;
  while (j < head.size() && is_digit(static_cast<std::uint8_t>(head[j]))) ++j;
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(head.data() + i, head.data() + j, v);
  if (j == i || ec != std::errc() || p != head.data() + j) return "windows-1252";
  switch (v) {
    case 932: return "Shift_JIS";
    case 936:
    case 54936: return "gb18030";
    case 949: return "EUC-KR";
    case 950: return "Big5";
    case 65001: return "UTF-8";
    default: return "windows-1252";
  }
}

struct ControlWord {
  std::string_view word;
  bool hasParam = false;
  std::int32_t value = 0;
  std::size_t end = 0;  // position after the word, its parameter and one space
};

// `pos` is at the first letter.
ControlWord read_control_word(ByteView b, std::size_t pos) {
  ControlWord w;
  std::size_t i = pos;
  while (i < b.size() && is_letter(b[i])) ++i;
  w.word = std::string_view(reinterpret_cast<const char*>(b.data() + pos), i - pos);
  const std::size_t numStart = i;
  if (i < b.size() && b[i] == '-') {
    w.hasParam = true;
    ++i;
  }
  const std::size_t digitsStart = i;
  while (i < b.size() && is_digit(b[i])) ++i;
  if (i > digitsStart) w.hasParam = true;
  if (w.hasParam) {
    std::int32_t v = 0;
    const char* first = reinterpret_cast<const char*>(b.data() + numStart);
    const char* last = reinterpret_cast<const char*>(b.data() + i);
    const auto [p, ec] = std::from_chars(first, last, v);
    w.value = (ec == std::errc() && p == last) ? v : 0;
  }
  if (i < b.size() && b[i] == ' ') ++i;
  w.end = i;
  return w;
}

class RtfScanner {
 public:
  explicit RtfScanner(ByteView b) : b_(b), decoder_(code_page_decoder(b)) {}

  std::string run() {
    out_.reserve(b_.size() / 2);
    std::size_t pos = 0;
    const std::size_t n = b_.size();
    while (pos < n) {
      const std::uint8_t c = b_[pos];
      if (c == '\r' || c == '\n') {
        ++pos;
      } else if (c == '{') {
        stack_.push_back({skip_, uc_});
        held_.reset();
        std::size_t j = pos + 1;
        while (j < n && (b_[j] == '\t' || b_[j] == '\n' || b_[j] == '\r' || b_[j] == ' ')) ++j;
        if (j + 1 < n && b_[j] == '\\') {
          if (b_[j + 1] == '*') {
            skip_ = true;
          } else if (is_letter(b_[j + 1])) {
            const auto w = read_control_word(b_, j + 1).word;
            if (std::find(std::begin(kSkippedDestinations), std::end(kSkippedDestinations), w) !=
                std::end(kSkippedDestinations))
              skip_ = true;
          }
        }
        ++pos;
      } else if (c == '}') {
        if (!stack_.empty()) {
          skip_ = stack_.back().skip;
          uc_ = stack_.back().uc;
          stack_.pop_back();
        }
        held_.reset();
        ++pos;
      } else if (c == '\\') {
        if (pos + 1 >= n) break;
        const std::uint8_t next = b_[pos + 1];
        if (next == '\'') {
          if (pos + 3 >= n) break;
          if (!skip_) {
            held_.reset();
            const int hi = hex_value(b_[pos + 2]), lo = hex_value(b_[pos + 3]);
            if (hi >= 0 && lo >= 0) pending_.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
          }
          pos += 4;
        } else if (!is_letter(next)) {
          pos += 2;
          if (skip_) continue;
          if (next == '-' || next == '_') {
            held_.reset();
            append("-");
          } else if (next == '~') {
            held_.reset();
            append("\u00A0");
          } else if (next == '\\' || next == '{' || next == '}') {
            held_.reset();
            pending_.push_back(next);
          }
        } else {
          const ControlWord w = read_control_word(b_, pos + 1);
          pos = w.end;
          if (w.word == "bin") {
            const std::uint64_t k = w.value > 0 ? static_cast<std::uint64_t>(w.value) : 0;
            pos = static_cast<std::size_t>(std::min<std::uint64_t>(n, pos + k));
          } else if (w.word == "uc" && w.hasParam) {
            uc_ = w.value > 0 ? w.value : 0;
          } else if (!skip_) {
            if (w.word == "par" || w.word == "line" || w.word == "row") {
              held_.reset();
              append("\n");
            } else if (w.word == "tab") {
              held_.reset();
              append("\t");
            } else if (w.word == "u" && w.hasParam) {
              unicode_escape(w.value);
              if (!skip_fallback(pos)) break;
            }
          }
        }
      } else {
        if (!skip_) {
          held_.reset();
          pending_.push_back(c);
        }
        ++pos;
      }
    }
    flush();
    return std::move(out_);
  }

 private:
  struct Group {
    bool skip;
    std::int32_t uc;
  };

  void flush() {
    if (pending_.empty()) return;
    const ByteView p(pending_);
    if (p.size() >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) out_ += docdecode::decode_as("UTF-8", p.subspan(3));
    else if (p.size() >= 2 && p[0] == 0xFF && p[1] == 0xFE) out_ += docdecode::decode_as("UTF-16LE", p.subspan(2));
    else if (p.size() >= 2 && p[0] == 0xFE && p[1] == 0xFF) out_ += docdecode::decode_as("UTF-16BE", p.subspan(2));
    else out_ += docdecode::decode_as(decoder_, p);
    pending_.clear();
  }

  void append(std::string_view s) {
    flush();
    out_ += s;
  }

  void unicode_escape(std::int32_t n) {
    flush();
    const std::int64_t v = n < 0 ? static_cast<std::int64_t>(n) + 65536 : n;
    if (v >= 0 && v <= 0xFFFF) {
      if (v >= 0xD800 && v <= 0xDBFF) {
        held_ = static_cast<char32_t>(v);
        return;
      }
      if (v >= 0xDC00 && v <= 0xDFFF) {
        if (held_) doctext::append_utf8(out_, 0x10000 + ((*held_ - 0xD800) << 10) + (static_cast<char32_t>(v) - 0xDC00));
      } else {
        doctext::append_utf8(out_, static_cast<char32_t>(v));
      }
    } else if (v >= 0 && v <= 0x10FFFF) {
      doctext::append_utf8(out_, static_cast<char32_t>(v));
    }
    held_.reset();
  }

  // Skips the substitute characters after a Unicode escape; false when the scan must end.
  bool skip_fallback(std::size_t& pos) {
    const std::size_t n = b_.size();
    std::int32_t left = uc_;
    while (left > 0 && pos < n) {
      const std::uint8_t c = b_[pos];
      if (c == '\r' || c == '\n') {
        ++pos;
      } else if (c == '{' || c == '}') {
        return true;
      } else if (c == '\\') {
        if (pos + 1 >= n) {
          pos = n;
          return false;
        }
        const std::uint8_t next = b_[pos + 1];
        if (next == '\'') {
          pos = std::min(n, pos + 4);
        } else if (!is_letter(next)) {
          pos += 2;
        } else {
          if (next == 'u' && pos + 2 < n &&
              (is_digit(b_[pos + 2]) || (b_[pos + 2] == '-' && pos + 3 < n && is_digit(b_[pos + 3]))))
            return true;
          pos = read_control_word(b_, pos + 1).end;
        }
        --left;
      } else {
        ++pos;
        --left;
      }
    }
    return true;
  }

  ByteView b_;
  std::string_view decoder_;
  std::string out_;
  std::vector<std::uint8_t> pending_;
  std::vector<Group> stack_;
  bool skip_ = false;
  std::int32_t uc_ = 1;
  std::optional<char32_t> held_;
};

}  // namespace

CoreResult<std::string> extract_rtf_text(ByteView bytes) {
  const std::string_view s(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (!s.starts_with("{\\rtf")) return std::unexpected(CoreError::parse(std::string(docmsg::kRtfNotValid)));
  return RtfScanner(bytes).run();
}

}  // namespace paravonix::core
