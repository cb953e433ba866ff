#pragma once
// The loaded enterprise policy. Placeholder until the policy records land.
namespace paravonix::core {
struct EffectivePolicy {};
}  // namespace paravonix::core
