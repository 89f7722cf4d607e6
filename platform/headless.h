// The warning box and event pump of a program without a window (the command-line tools, and the
// agent before its window exists).
#pragma once

#include <string>

#include "platform/clock.h"
#include "platform/user_interface.h"

namespace tovik::platform {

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

}  // namespace tovik::platform
