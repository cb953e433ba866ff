#pragma once
// The one error value of the core module and the text the interface finally shows for it.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <system_error>

namespace paravonix::core {

enum class CoreErrorKind : std::uint8_t {
  InvalidInput,
  PermissionDenied,
  NotFound,
  TooLarge,
  Parse,
  Io,
  Serialization,
  Internal,
};

struct CoreError {
  CoreErrorKind kind = CoreErrorKind::Internal;
  // The detail text; for Io the system's message, for Serialization the JSON error's message.
  std::string message;

  static CoreError invalid_input(std::string m) { return {CoreErrorKind::InvalidInput, std::move(m)}; }
  static CoreError permission_denied(std::string m) { return {CoreErrorKind::PermissionDenied, std::move(m)}; }
  static CoreError not_found(std::string m) { return {CoreErrorKind::NotFound, std::move(m)}; }
  static CoreError too_large(std::string m) { return {CoreErrorKind::TooLarge, std::move(m)}; }
  static CoreError parse(std::string m) { return {CoreErrorKind::Parse, std::move(m)}; }
  static CoreError io(std::string m) { return {CoreErrorKind::Io, std::move(m)}; }
  static CoreError io(const std::error_code& ec) { return {CoreErrorKind::Io, io_message(ec)}; }
  static CoreError serialization(std::string m) { return {CoreErrorKind::Serialization, std::move(m)}; }
  static CoreError internal(std::string m) { return {CoreErrorKind::Internal, std::move(m)}; }

  // The system's text for an I/O error, with the error number as the platform shows it.
  static std::string io_message(const std::error_code& ec);

  bool operator==(const CoreError&) const = default;
};

// "label: payload", the label being the kind's Chinese name.
std::string display_core_error(const CoreError& e);
const char* core_error_label(CoreErrorKind kind);

// Whether the UTF-8 text holds a CJK ideograph (U+4E00..U+9FFF).
bool has_cjk(std::string_view text);

// The halves of a "中文 / English" text where the interface's chooser splits it: at the first " / " after which no
// CJK follows (and no "." does: a Chinese half may end in a list of extensions), trimmed. Nullopt without one.
std::optional<std::pair<std::string_view, std::string_view>> split_bilingual(std::string_view text);

// A detail quoted inside another bilingual text: its two halves, or the whole text twice when it has no English half.
std::pair<std::string_view, std::string_view> bilingual_halves(std::string_view text);

// An error quoted inside another one's bilingual text: the Chinese half with the kind label, the English half of
// the message alone (the whole message when it has none).
std::pair<std::string, std::string> core_error_halves(const CoreError& e);

template <typename T>
using CoreResult = std::expected<T, CoreError>;

}  // namespace paravonix::core
