/*
 * Steps the polling interval and picks the caption to match.
 */
#include "agent/mood.h"

#include <cmath>

#include "agent/texts.h"

namespace tovik::agent {

Mood NextMood(int interval, bool received) {
  if (received) return {kAttentiveInterval, kCaptionAttentive};
  Mood mood;
  mood.interval = interval + kIntervalStep;
  const auto percent = static_cast<long long>(std::floor(100.0 - mood.interval / 20.0));
  mood.caption = std::string(kCaptionReadyPrefix) + std::to_string(percent) + kCaptionReadySuffix;
  // From 1900 the sum is 2000, still Ready at 0%; the next, 2100, is cut to 2000 and bored.
  if (mood.interval > kBoredInterval) {
    mood.interval = kBoredInterval;
    mood.caption = kCaptionBored;
  }
  return mood;
}

}  // namespace tovik::agent
