// Polling for a condition in tests of several processes.
#include <chrono>
#include <thread>

#include "platform/child_process.h"

namespace qen::platform {

bool WaitUntil(double seconds, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace qen::platform
