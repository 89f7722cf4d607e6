// The warning box and event pump of a program without a window (the command-line tools, and the
// agent before its window exists).
#pragma once

#include <string>

#include <qen/platform/clock.h>
#include <qen/platform/user_interface.h>

namespace qen::platform {

// The text goes to standard error and the call returns as if OK was pressed.
class ConsoleWarningBox : public WarningBox {
 public:
  void ShowWarning(const std::string& title, const std::string& text) override;
};

class NoEventPump : public EventPump {
 public:
  explicit NoEventPump(Clock& clock) : clock_(clock) {}
  // Nothing to process; pauses briefly so that a wait around it does not burn a processor.
  void ProcessPendingEvents() override;

 private:
  Clock& clock_;
};

}  // namespace qen::platform
