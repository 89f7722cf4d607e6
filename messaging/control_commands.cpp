// The shell's numbered control commands, sent to the function server as message lines.
#include <string>

#include <qen/messaging.h>
#include "messaging/internal/messaging_state.h"

namespace qen::messaging {

namespace {

// Turns a command number into its fixed text and passes that to SendMessage, which queues it for
// the function server. The switch runs on the raw number, so a value cast from outside the
// enumeration falls to the default branch and gives an empty text. Some texts ignore the
// parameter; 7 with "up" gives "Shell: Status,up".
std::string ControlCommandText(const std::string& app, ControlCommand command,
                               const std::string& parameter) {
  switch (static_cast<int32_t>(command)) {
    case 1:
      return "Shell: IP," + parameter;
    case 2:
      return "Shell: Please synchronize";
    case 3:
      return "Shell: Send ID";
    case 4:
      return "Shell: Send ID List";
    case 5:
      return "Shell: ID," + parameter;
    case 6:
      return "Shell: Remove," + parameter;
    case 7:
      return "Shell: Status," + parameter;
    case 8:
      return "Shell: Return, " + app + ": Echo reply";
    case 9:
      return "Shell: QEN Plug," + parameter;
    default:
      return {};
  }
}

}  // namespace

void Messaging::ConvertControlCommand(const std::string& app, std::string& source,
                                      ControlCommand command, const std::string& parameter) {
  State& s = *state_;
  std::string output = ControlCommandText(app, command, parameter);
  // Sent before the logging because this call may replace source, and the log shows the replaced
  // value. If it throws, none of the lines below are logged.
  SendMessage(source, "0.0.0.0", output);
  if (s.console_logging) {
    s.Log("Converted control command; output = [" + output + "]");
    s.Log("AppName = " + app);
    s.Log("SourceComputer = " + source);
    s.Log("Command = " + std::to_string(static_cast<int32_t>(command)));
    s.Log("Parameter = " + parameter);
  }
}

}  // namespace qen::messaging
