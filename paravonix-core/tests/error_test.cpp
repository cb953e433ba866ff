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

// An inner error quoted in a bilingual text: the Chinese half keeps the kind label, the English half takes the
// message's own English (or the whole message), so the outer text has one split the chooser finds.
TEST(CoreError, HalvesOfAnInnerError) {
  using P = std::pair<std::string, std::string>;
  EXPECT_EQ(core_error_halves(CoreError::invalid_input("压缩包条目超出安全扫描上限 (128 MB) / Archive entries over the limit")),
            (P{"输入参数无效: 压缩包条目超出安全扫描上限 (128 MB)", "Archive entries over the limit"}));
  EXPECT_EQ(core_error_halves(CoreError::io("Input/output error (os error 5)")),
            (P{"IO 错误: Input/output error (os error 5)", "Input/output error (os error 5)"}));
  // " / " inside a Chinese half, and a Chinese-only text, stay whole.
  EXPECT_EQ(bilingual_halves("报告格式 .html / .csv"), (std::pair<std::string_view, std::string_view>{"报告格式 .html / .csv", "报告格式 .html / .csv"}));
  EXPECT_EQ(bilingual_halves("只有中文 / 仍是中文").second, "只有中文 / 仍是中文");
  EXPECT_EQ(bilingual_halves("路径 A / B 无效 / Path A / B is invalid").first, "路径 A / B 无效");
}
