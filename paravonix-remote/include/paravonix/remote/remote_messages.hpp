#pragma once
// The texts with which the remote clients end work that would not end by itself, in one place.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace paravonix::remote::msg {

// {0}: seconds.
inline constexpr std::string_view kIdle =
    "远程服务器 {0} 秒没有传输任何数据，已中止 / Remote server sent nothing for {0} s; stopped";
inline constexpr std::string_view kRequestLimit =
    "远程请求超过 {0} 秒的时限，已中止 / Remote request took longer than its {0} s limit; stopped";
inline constexpr std::string_view kOperationLimit =
    "远程操作超过 {0} 秒的总时限，已中止 / Remote operation took longer than its overall {0} s limit; stopped";
inline constexpr std::string_view kCancelled = "远程操作已取消 / Remote operation cancelled";
// {0}: the level cap, {1}: the folder that would have been listed.
inline constexpr std::string_view kWalkTooDeep =
    "远程目录层级超过 {0} 层，已停止: {1} / Remote folder tree is deeper than {0} levels; stopped: {1}";
inline constexpr std::string_view kTokenRepeated =
    "S3 列表的续页标记重复，已停止 / S3 listing repeated a continuation token; stopped";
// {0}: the number of pages.
inline constexpr std::string_view kEmptyPages =
    "S3 列表连续 {0} 页没有任何对象，已停止 / S3 listing sent {0} pages in a row without objects; stopped";
// {0}: the status, {1}: where the server pointed ("-" when it named nothing).
inline constexpr std::string_view kRedirect =
    "服务器要求重定向 (HTTP {0} → {1})，不跟随重定向 / Server answered with a redirect (HTTP {0} to {1}); "
    "redirects are not followed";

// True for the texts above (they pass through unwrapped).
bool is_limit_text(std::string_view error);
// Fills {0} and {1}; the texts above hold nothing else in braces.
std::string fill(std::string_view text, std::string_view a0, std::string_view a1 = {});
// Seconds as the texts show them: "30", "1.5".
std::string seconds_text(std::chrono::milliseconds ms);

// "{zh}{detail} / {en}{detail}", the form the interface picks a language from. A detail that has both halves
// itself ("口令错误 / Wrong passphrase") gives each half its own, so the outer text still splits in one place.
std::string both(std::string_view zh, std::string_view en, std::string_view detail = {});

// The connection test's summaries: "SFTP 连接成功（当前目录 3 项）", "S3 (bucket) 连接成功（采样 3 个对象）".
std::string connected_summary(std::string_view protocol, std::size_t entries);
std::string s3_connected_summary(std::string_view bucket, std::size_t objects);

}  // namespace paravonix::remote::msg
