// Command arguments: the JSON text the interface sends, read by one command's argument readers (the body never
// runs). Input: the command name, a newline, then the argument text; an unknown name picks a command by its bytes.
#include <memory>
#include <string>
#include <vector>

#include "commands/argument_text.hpp"
#include "commands/registry.hpp"
#include "fuzz_input.hpp"
#include "paravonix/app/command_table.hpp"

using namespace paravonix;

namespace {
struct Commands {
  app::CommandTable table;
  std::vector<std::string> names;
  Commands() {
    app::register_all_commands(table);
    names = table.names();
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Commands* commands = new Commands;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t nl = text.find('\n');
  std::string name(text.substr(0, nl == std::string_view::npos ? 0 : nl));
  std::string_view args = nl == std::string_view::npos ? text : text.substr(nl + 1);
  const app::CommandTable::Entry* entry = commands->table.find(name);
  if (!entry) {
    std::size_t h = 0;
    for (char c : name) h = h * 31 + static_cast<unsigned char>(c);
    entry = commands->table.find(commands->names[h % commands->names.size()]);
  }
  auto doc = core::json::parse_document(args);
  // Taking out the members the command does not read never changes what it reads, nor whether the text parses.
  if (auto shorter = app::without_unread_members(args, entry->keys)) {
    auto short_doc = core::json::parse_document(*shorter);
    if (bool(doc) != bool(short_doc)) fuzz::fail("unread members changed what the command reads");
    if (doc)
      for (const auto& k : entry->keys) {
        const auto a = doc->root.find(k), b = short_doc->root.find(k);
        if ((a == doc->root.end()) != (b == short_doc->root.end()) || (a != doc->root.end() && *a != *b)) fuzz::fail("unread members changed what the command reads");
      }
  }
  // The window's message around the same arguments: shortened the same way, nothing else in it touched.
  {
    std::string quoted_name;
    core::json::append_quoted(quoted_name, entry->name);
    std::string envelope = "{\"op\":\"invoke\",\"cmd\":" + quoted_name + ",\"args\":" + std::string(args) + ",\"key\":\"k\"}";
    auto before = core::json::parse_document(envelope);
    app::drop_unread_envelope_members(envelope, [&](std::string_view n) { return n == entry->name ? &entry->keys : nullptr; });
    auto after = core::json::parse_document(envelope);
    if (bool(before) != bool(after)) fuzz::fail("unread members changed whether the window's message parses");
    if (before && before->root.is_object()) {
      for (const char* k : {"op", "cmd", "key"})
        if (before->root.value(k, core::json::Value()) != after->root.value(k, core::json::Value()))
          fuzz::fail("unread members changed the window's message");
      const auto a = before->root.find("args"), b = after->root.find("args");
      if (a != before->root.end() && a->is_object())
        for (const auto& k : entry->keys)
          if (a->value(k, core::json::Value()) != b->value(k, core::json::Value()))
            fuzz::fail("unread members changed what the window's command reads");
    }
  }
  if (!doc) return 0;
  app::CommandRequest req;
  req.name = entry->name;
  req.args = std::move(*doc);
  auto prepared = entry->prepare(req, nullptr);
  (void)prepared;
  return 0;
}
