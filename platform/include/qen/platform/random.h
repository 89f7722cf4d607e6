// Pseudo-random fractions in [0, 1), seeded from the clock. Deterministic for a given seed.
#pragma once

#include <cstdint>

#include <qen/export.h>

namespace qen::platform {

class QEN_CXX_API Random {
 public:
  void Seed(float seed);
  float Next();  // in [0, 1)

 private:
  uint32_t state_ = 0x50000u;
};

}  // namespace qen::platform
