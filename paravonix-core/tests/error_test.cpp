#include <gtest/gtest.h>

#include "paravonix/core/error.hpp"

using namespace paravonix::core;

TEST(CoreError, DisplayIsLabelColonBlankDetail) {
  auto e = CoreError::too_large("压缩包条目体积超过 64 MB 限制 / Archive entry exceeds 64 MB limit");
  EXPECT_EQ(display_core_error(e), "文件过大: 压缩包条目体积超过 64 MB 限制 / Archive entry exceeds 64 MB limit");
  const std::pair<CoreErrorKind, const char*> labels[] = {
      {CoreErrorKind::InvalidInput, "输入参数无效"}, {CoreErrorKind::PermissionDenied, "权限受限"},
      {CoreErrorKind::NotFound, "文件或目录不存在"}, {CoreErrorKind::TooLarge, "文件过大"},
      {CoreErrorKind::Parse, "格式解析失败"},        {CoreErrorKind::Io, "IO 错误"},
      {CoreErrorKind::Serialization, "序列化错误"},  {CoreErrorKind::Internal, "内部错误"}};
  for (auto [k, label] : labels) EXPECT_EQ(display_core_error({k, "x"}), std::string(label) + ": x");
}
