// The agent's mood: how often the ReadTime timer polls and what the caption says. A tick that
// received a message makes it attentive (1 ms); each empty poll adds 100 ms, up to 2000 ms, when
// it is bored.
#pragma once

#include <string>

namespace tovik::agent {

inline constexpr int kOpeningInterval = 500;
inline constexpr int kAttentiveInterval = 1;
inline constexpr int kIntervalStep = 100;
inline constexpr int kBoredInterval = 2000;

struct Mood {
  int interval = kOpeningInterval;
  std::string caption;
  bool operator==(const Mood&) const = default;
};

// The mood after a tick, from the interval before it and whether the tick received a message.
// Ready shows p% with p = floor(100 - interval / 20) of the new interval.
Mood NextMood(int interval, bool received);

}  // namespace tovik::agent
