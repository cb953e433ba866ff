#include "paravonix/core/error.hpp"

#include <fmt/format.h>

namespace paravonix::core {

const char* core_error_label(CoreErrorKind kind) {
  switch (kind) {
    case CoreErrorKind::InvalidInput: return "输入参数无效";
    case CoreErrorKind::PermissionDenied: return "权限受限";
    case CoreErrorKind::NotFound: return "文件或目录不存在";
    case CoreErrorKind::TooLarge: return "文件过大";
    case CoreErrorKind::Parse: return "格式解析失败";
    case CoreErrorKind::Io: return "IO 错误";
    case CoreErrorKind::Serialization: return "序列化错误";
    case CoreErrorKind::Internal: return "内部错误";
  }
  return "内部错误";
}

std::string CoreError::io_message(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return fmt::format("{} (os error {})", ec.message(), ec.value());
  return ec.message();
}

std::string display_core_error(const CoreError& e) {
  return fmt::format("{}: {}", core_error_label(e.kind), e.message);
}

}  // namespace paravonix::core
