// A 24-bit linear congruential generator: small, fast and the same sequence for the same seed on
// every platform, which is all that swap-file names need.
#include <qen/platform/random.h>

#include <cstring>

namespace qen::platform {

namespace {
constexpr uint32_t kMask = 0xFFFFFFu;
}

void Random::Seed(float seed) {
  // Fold the upper half of the seed's double bit pattern into the middle bits of the state, so
  // that nearby clock readings still give different sequences.
  const double value = seed;
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  const uint32_t high = static_cast<uint32_t>(bits >> 32);
  const uint32_t mixed = ((high & 0xFFFFu) ^ (high >> 16)) << 8;
  state_ = ((state_ & 0xFF0000FFu) | mixed) & kMask;
}

float Random::Next() {
  state_ = (state_ * 0x43FD43FDu + 0xC39EC3u) & kMask;
  return static_cast<float>(state_) / 16777216.0f;  // exact: 24 bits fit a float
}

}  // namespace qen::platform
