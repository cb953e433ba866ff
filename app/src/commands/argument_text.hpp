#pragma once
// The argument object's text before it is parsed: members whose key the command does not read are taken out,
// their values checked to be JSON but never built, so padding under an unread key costs no memory.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace paravonix::app {

// Where each read argument's value stands in the text: per key (in the keys' order) the [begin, end) offsets of
// its last value, none when the key is missing.
struct ArgumentSpans {
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> values;
  // A member's key holds an escape: it may name one of the keys, and the offsets cannot say.
  bool escaped_key = false;
};

// Removes, in place, the unread members of the object `text` holds (white space around it allowed). Leaves the
// text as it was when it is no plain object, or when anything in it is in doubt: the parser then gives its message.
// False in that case. With `spans`, also says where the read arguments' values now stand.
bool drop_unread_members(std::string& text, const std::vector<std::string>& keys, ArgumentSpans* spans = nullptr);
// Where the read arguments' values stand in the plain object `text` holds; false as drop_unread_members.
bool find_argument_values(std::string_view text, const std::vector<std::string>& keys, ArgumentSpans& spans);
// The same without touching `text`: the shortened copy, or none when nothing is taken out.
std::optional<std::string> without_unread_members(std::string_view text, const std::vector<std::string>& keys);

// For the window's message `{"op":…,"cmd":…,"args":{…},…}`: the unread members of its "args", `keys_of` giving
// the keys the named command reads (none for an unknown command: nothing is taken out).
void drop_unread_envelope_members(std::string& text,
                                  const std::function<const std::vector<std::string>*(std::string_view)>& keys_of);

}  // namespace paravonix::app
