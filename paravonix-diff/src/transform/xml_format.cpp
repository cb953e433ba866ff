/*
 * Re-indents XML by tokens, two spaces a level, without building a tree or checking that tags
 * match. format_xml has tokenize cut the text into nodes that are views of the input, then
 * one_line_elements marks the elements with mixed content that must not be split, and a last pass
 * prints the nodes. That pass looks up its marks by node index, so the node list must not change
 * between the two. Unclosed constructs and too deep nesting end the work with an error.
 */
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "paravonix/diff/transform.hpp"
#include "patch/white_space.hpp"
#include "transform/messages.hpp"

namespace paravonix::diff {
namespace {

// markup covers comments, processing instructions and declarations.
enum class NodeKind : std::uint8_t { text, cdata, markup, open, close, selfClose };

struct Node {
  NodeKind kind;
  std::string_view raw;
  std::string_view name;  // open and close tags
};

// 256 open elements may be nested; the next opening tag is refused. Self-closing tags do not
// count.
constexpr std::size_t kMaxOpen = 256;

// Index just past the first '>' at or after `from` that lies outside quotes (and, for
// declarations, outside square brackets); npos when there is none.
std::size_t find_tag_end(std::string_view s, std::size_t from, bool brackets) {
  // In <a b="x>y"> the first '>' is inside quotes and is passed over. With brackets set, the '>'
  // of an entity declaration inside a DOCTYPE's [...] is passed over too, as depth is then 1.
  char quote = 0;
  std::size_t depth = 0;
  for (std::size_t i = from; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (brackets && c == '[') {
      ++depth;
    } else if (brackets && c == ']') {
      if (depth > 0) --depth;
    } else if (c == '>' && depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

std::string_view first_word(std::string_view s) {
  std::string_view w;
  ws::Words words(s);
  return words.next(w) ? w : std::string_view{};
}

Node classify_tag(std::string_view raw) {
  // raw includes the angle brackets, so it has at least two characters and the subtraction can't
  // wrap.
  const std::string_view part = ws::trim(raw.substr(1, raw.size() - 2));
  // The leading slash is tested first, so a tag with a slash at both ends counts as a closing tag.
  if (part.starts_with('/')) return Node{NodeKind::close, raw, first_word(part.substr(1))};
  if (part.ends_with('/')) return Node{NodeKind::selfClose, raw, {}};
  std::size_t end = 0;
  while (end < part.size() && part[end] != '/' && ws::space_len(part, end) == 0) ++end;
  return Node{NodeKind::open, raw, part.substr(0, end)};
}

std::expected<std::vector<Node>, std::string> tokenize(std::string_view s) {
  std::vector<Node> nodes;
  std::size_t i = 0;
  // Searches only after the opener's own characters, so the dashes of "<!-->" are not also taken
  // for the closing "-->".
  auto until = [&](std::size_t skip, std::string_view closer) {
    const std::size_t at = s.find(closer, i + skip);
    return at == std::string_view::npos ? at : at + closer.size();
  };
  while (i < s.size()) {
    const std::string_view rest = s.substr(i);
    std::size_t end;
    NodeKind kind = NodeKind::markup;
    if (rest.front() != '<') {
      end = s.find('<', i);
      if (end == std::string_view::npos) end = s.size();
      const std::string_view text = s.substr(i, end - i);
      // White space alone between tags is dropped, which lets old indentation vanish. Other text
      // keeps its outer spaces in raw, since they matter when the element is printed on one line.
      if (!ws::trim(text).empty()) nodes.push_back(Node{NodeKind::text, text, {}});
      i = end;
      continue;
    }
    if (rest.starts_with("<!--")) {
      end = until(4, "-->");
      if (end == std::string_view::npos) return std::unexpected(std::string(transform_msg::kUnclosedComment));
    } else if (rest.starts_with("<![CDATA[")) {
      // This test has to come before the general "<!" one, which would treat the section as a
      // declaration and end it at a '>' in its content.
      end = until(9, "]]>");
      if (end == std::string_view::npos) return std::unexpected(std::string(transform_msg::kUnclosedCdata));
      kind = NodeKind::cdata;
    } else if (rest.starts_with("<?")) {
      end = until(2, "?>");
      if (end == std::string_view::npos) return std::unexpected(std::string(transform_msg::kUnclosedPi));
    } else if (rest.starts_with("<!")) {
      end = find_tag_end(s, i + 2, true);
      if (end == std::string_view::npos) return std::unexpected(std::string(transform_msg::kUnclosedDecl));
    } else {
      end = find_tag_end(s, i + 1, false);
      if (end == std::string_view::npos) return std::unexpected(std::string(transform_msg::kUnclosedTag));
      nodes.push_back(classify_tag(s.substr(i, end - i)));
      i = end;
      continue;
    }
    nodes.push_back(Node{kind, s.substr(i, end - i), {}});
    i = end;
  }
  return nodes;
}

// What has been seen directly inside an element that is still open: text without and with a line
// break, child elements, and markup. Only multiText is also passed up from closed children.
struct Open {
  std::size_t node;
  bool singleText = false, child = false, markup = false, multiText = false;
};

// Opening-tag index -> closing-tag index for elements written on one line.
std::expected<std::unordered_map<std::size_t, std::size_t>, std::string> one_line_elements(
    const std::vector<Node>& nodes) {
  std::unordered_map<std::size_t, std::size_t> oneLine;
  std::vector<Open> stack;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const Node& n = nodes[i];
    switch (n.kind) {
      case NodeKind::open:
        if (!stack.empty()) stack.back().child = true;
        if (stack.size() >= kMaxOpen) return std::unexpected(std::string(transform_msg::kXmlTooDeep));
        stack.push_back(Open{i});
        break;
      case NodeKind::selfClose:
        if (!stack.empty()) stack.back().child = true;
        break;
      case NodeKind::text:
      case NodeKind::cdata:
        if (!stack.empty()) {
          if (n.raw.find('\n') != std::string_view::npos) stack.back().multiText = true;
          else stack.back().singleText = true;
        }
        break;
      case NodeKind::markup:
        if (!stack.empty()) stack.back().markup = true;
        break;
      case NodeKind::close: {
        // A closing tag with nothing open is ignored here. Otherwise it ends the innermost open
        // element, and the names are not compared.
        if (stack.empty()) break;
        const Open top = stack.back();
        stack.pop_back();
        // A line break in the text of a child reaches every open ancestor as each level closes, so
        // none of them is put on one line.
        if (top.multiText) {
          if (!stack.empty()) stack.back().multiText = true;
        } else if (top.singleText && top.child && !top.markup) {
          oneLine.emplace(top.node, i);
        }
        break;
      }
    }
  }
  return oneLine;
}

}  // namespace

std::expected<std::string, std::string> format_xml(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  text = ws::trim(text);
  if (text.empty()) return std::string();
  // tokenize would accept such input as a single text node, so it is refused here.
  if (text.find('<') == std::string_view::npos) return std::unexpected(std::string(transform_msg::kNoTags));
  auto nodes = tokenize(text);
  if (!nodes) return std::unexpected(std::move(nodes.error()));
  auto oneLine = one_line_elements(*nodes);
  if (!oneLine) return std::unexpected(std::move(oneLine.error()));

  const std::vector<Node>& ns = *nodes;
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  std::size_t depth = 0;
  bool firstLine = true;
  auto start_line = [&] {
    if (!firstLine) out.push_back('\n');
    firstLine = false;
    out.append(depth * 2, ' ');
  };
  auto closes = [&](std::size_t at, std::string_view name) {
    return at < ns.size() && ns[at].kind == NodeKind::close && ns[at].name == name;
  };
  for (std::size_t i = 0; i < ns.size();) {
    const Node& n = ns[i];
    switch (n.kind) {
      case NodeKind::open: {
        start_line();
        // An empty element, or one holding a single text or CDATA node without a line break, stays
        // on one line if the closing name matches exactly.
        if (closes(i + 1, n.name)) {
          out.append(n.raw).append(ns[i + 1].raw);
          i += 2;
        } else if (i + 2 < ns.size() && (ns[i + 1].kind == NodeKind::text || ns[i + 1].kind == NodeKind::cdata) &&
                   ns[i + 1].raw.find('\n') == std::string_view::npos && closes(i + 2, n.name)) {
          out.append(n.raw).append(ns[i + 1].raw).append(ns[i + 2].raw);
          i += 3;
        } else if (auto it = oneLine->find(i); it != oneLine->end()) {
          // Prints through the closing tag and continues after it, so depth stays untouched for
          // the whole element.
          for (std::size_t k = i; k <= it->second; ++k) out.append(ns[k].raw);
          i = it->second + 1;
        } else {
          out.append(n.raw);
          ++depth;
          ++i;
        }
        break;
      }
      case NodeKind::close:
        // A closing tag without an opening one would otherwise wrap the unsigned depth.
        if (depth > 0) --depth;
        start_line();
        out.append(n.raw);
        ++i;
        break;
      case NodeKind::text:
        start_line();
        // On a line of its own the text loses its outer white space, while line breaks inside it
        // stay as written.
        out.append(ws::trim(n.raw));
        ++i;
        break;
      default:
        start_line();
        out.append(n.raw);
        ++i;
        break;
    }
  }
  return out;
}

}  // namespace paravonix::diff
