// Turns the termination signals (SIGINT from Ctrl+C in a terminal, SIGTERM, SIGHUP) into a
// call on the user-interface thread, so that a program ended from outside can close its window
// the ordinary way (goodbye and unregistration) instead of vanishing. Needs a Qt application;
// one instance at a time. The previous signal handling is restored on destruction.
#pragma once

#include <functional>
#include <memory>

namespace qen::platform {

class TerminationSignals {
 public:
  // Runs on_signal from the event loop after a termination signal arrived. A second signal
  // while the first is still being handled ends the program the default way.
  explicit TerminationSignals(std::function<void()> on_signal);
  ~TerminationSignals();
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qen::platform
