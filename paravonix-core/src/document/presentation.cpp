#include <algorithm>
#include <charconv>
#include <limits>
#include <vector>

#include "document/document_messages.hpp"
#include "document/extractors.hpp"
#include "document/text_util.hpp"
#include "paravonix/core/document.hpp"
#include "paravonix/core/document_package.hpp"
#include "paravonix/core/ole2.hpp"

namespace paravonix::core {

namespace {

struct SlideRecord {
  std::size_t index;
  std::uint32_t number;
};

std::optional<std::uint32_t> slide_number(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
    else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  constexpr std::string_view kPrefix = "ppt/slides/slide", kSuffix = ".xml";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  const std::string_view digits =
      std::string_view(name).substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t v = 0;
  const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || p != digits.data() + digits.size()) return std::nullopt;
  return v;
}

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Legacy PowerPoint record walk.
struct PptWalk {
  std::vector<std::string> slideTexts;  // from slide containers
  std::vector<std::string> listTexts;   // from the slide list
  std::string pending;
  std::uint64_t count = 0;
  bool stoppedEarly = false;

  void flush_pending() {
    std::string t = normalize_extracted_text(pending);
    if (!t.empty()) listTexts.push_back(std::move(t));
    pending.clear();
  }

  void append_ppt_text(std::string& target, std::string text) {
    std::string clean;
    clean.reserve(text.size());
    for (const char c : text) {
      if (c == '\r' || c == '\v') clean.push_back('\n');
      else if (c != '\0') clean.push_back(c);
    }
    if (doctext::trim_unicode_space(clean).empty()) return;
    if (!target.empty() && target.back() != '\n') target.push_back('\n');
    if (count >= kMaxExtractedChars) {
      stoppedEarly = true;
      return;
    }
    const std::uint64_t room = kMaxExtractedChars - count;
    const std::size_t chars = doctext::count_chars(clean);
    if (chars <= room) {
      target += clean;
      count += chars;
    } else {
      target.append(clean, 0, doctext::offset_of_char(clean, static_cast<std::size_t>(room)));
      count = kMaxExtractedChars;
      stoppedEarly = true;
    }
  }

  void walk_ppt_records(ByteView range, int depth, std::string* slide) {
    if (depth >= 33 || count >= kMaxExtractedChars) return;
    std::size_t pos = 0;
    while (range.size() - pos >= 8) {
      if (count > kMaxExtractedChars - 1) {
        stoppedEarly = true;
        return;
      }
      const std::uint16_t verInst = read_le_u16(range, pos);
      const std::uint16_t type = read_le_u16(range, pos + 2);
      const std::uint32_t len = read_le_u32(range, pos + 4);
      const std::size_t bodyAt = pos + 8;
      if (len > range.size() - bodyAt) return;
      const ByteView body = range.subspan(bodyAt, len);
      pos = bodyAt + len;
      const bool container = (verInst & 0xF) == 0xF;
      if (type == 1006) {
        std::string buf;
        walk_ppt_records(body, depth + 1, &buf);
        std::string t = normalize_extracted_text(buf);
        if (!t.empty()) slideTexts.push_back(std::move(t));
      } else if (type == 1008 || type == 1016) {
      } else if (type == 1011) {
        if (!slide) flush_pending();
      } else if (type == 4080 && (verInst >> 4) != 0) {
      } else if (container || type == 1036 || type == 0xF00D) {
        walk_ppt_records(body, depth + 1, slide);
      } else if (type == 4000) {
        const std::uint64_t allowed = 2 * (kMaxExtractedChars - count);
        std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(body.size(), allowed)) & ~std::size_t{1};
        if (take < (body.size() & ~std::size_t{1})) stoppedEarly = true;
        std::string t;
        doctext::append_utf16le(t, body.subspan(0, take));
        append_ppt_text(slide ? *slide : pending, std::move(t));
      } else if (type == 4008) {
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(body.size(), kMaxExtractedChars - count));
        if (take < body.size()) stoppedEarly = true;
        std::string t;
        doctext::append_windows1252(t, body.subspan(0, take));
        append_ppt_text(slide ? *slide : pending, std::move(t));
      }
    }
  }
};

std::string join_ppt_slides(const std::vector<std::string>& texts) {
  if (texts.empty()) return {};
  if (texts.size() == 1) return texts.front();
  std::string out;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += "\n\n";
    out += docmsg::fill(docmsg::kPptSlideHeading, {std::to_string(i + 1)});
    out.push_back('\n');
    out += texts[i];
  }
  return out;
}

}  // namespace

namespace docimpl {

CoreResult<CappedText> pptx_text(ByteView bytes, bool extras) {
  auto pkg = open_document_package(bytes);
  if (!pkg) return std::unexpected(pkg.error());
  std::uint64_t total = 0;
  std::vector<SlideRecord> slides;
  for (std::size_t i = 0; i < pkg->entry_count(); ++i)
    if (auto n = slide_number(pkg->entry_name(i))) slides.push_back({i, *n});
  if (slides.empty()) return std::unexpected(CoreError::parse(std::string(docmsg::kPptxNoSlides)));
  std::stable_sort(slides.begin(), slides.end(), [](const SlideRecord& a, const SlideRecord& b) { return a.number < b.number; });

  CappedText out;
  std::uint64_t count = 0;
  for (std::size_t k = 0; k < slides.size(); ++k) {
    if (count > kMaxExtractedChars) {
      out.stoppedEarly = true;
      break;
    }
    const SlideRecord& s = slides[k];
    auto entry = open_package_entry(*pkg, s.index);
    if (!entry) return std::unexpected(entry.error());
    std::string shown = pkg->entry_name(s.index);
    std::replace(shown.begin(), shown.end(), '\\', '/');
    auto data = read_package_entry(*entry, shown, package_budget(total));
    if (!data) return std::unexpected(data.error());
    total = add_saturating(total, data->size());
    std::string text = office_part_text(*data);
    if (extras) {
      auto notes = read_package_part(*pkg, "ppt/notesSlides/notesSlide" + std::to_string(s.number) + ".xml", total);
      if (!notes) return std::unexpected(notes.error());
      if (*notes) {
        const std::string n = office_part_text(**notes);
        if (!n.empty()) {
          if (!text.empty()) text.push_back('\n');
          text += docmsg::kPptNotesLabel;
          text += n;
        }
      }
    }
    if (text.empty()) continue;
    if (!out.text.empty()) {
      out.text.push_back('\n');
      ++count;
    }
    out.text += text;
    count += doctext::count_chars(text);
  }
  return out;
}

CoreResult<CappedText> ppt_text(ByteView bytes) {
  auto cf = open_compound_file(bytes);
  if (!cf) return std::unexpected(cf.error());
  auto stream = read_compound_stream(*cf, "PowerPoint Document");
  if (!stream) return std::unexpected(stream.error());
  PptWalk w;
  w.walk_ppt_records(*stream, 0, nullptr);
  w.flush_pending();
  std::string out = join_ppt_slides(w.listTexts);
  if (!w.slideTexts.empty()) {
    if (!out.empty()) out += "\n\n";
    out += join_ppt_slides(w.slideTexts);
  }
  CappedText r{normalize_extracted_text(out), w.stoppedEarly};
  if (r.text.empty()) return std::unexpected(CoreError::parse(std::string(docmsg::kPptNoText)));
  return r;
}

}  // namespace docimpl

CoreResult<std::string> extract_ppt_text(ByteView bytes) {
  auto r = docimpl::ppt_text(bytes);
  if (!r) return std::unexpected(r.error());
  return std::move(r->text);
}

}  // namespace paravonix::core
