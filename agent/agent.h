// The agent window's behaviour: start-up and shutdown, the conversation loop on the ReadTime
// tick, the hand-off to the language-understanding handler and the mouse-over watch on the
// Mouser tick. Each handler is a plain method; the window that owns the timers calls them, and
// every effect goes through the libraries of the runtime and the platform's window.
//
// Failures: the handlers catch nothing. A failure of an operation they call ends the handler
// and passes to the caller (HandlerGuard reports it and keeps the agent running).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <qen/platform/user_interface.h>
#include <qen/runtime.h>

namespace tovik::agent {

class Agent {
 public:
  // The window's caption and ReadTime interval are the mood; the agent reads them back from it.
  // The clock and environment come from the runtime's platform.
  Agent(qen::Runtime& runtime, qen::platform::Window& window);
  ~Agent();
  Agent(const Agent&) = delete;
  Agent& operator=(const Agent&) = delete;

  // Start-up: databank and interface access, the STATUS databank and its size guard, the
  // registration with the ID, the three databank paths (defaults written back to the root
  // databank) and the announcement to the shell.
  void Form_Load();
  // Shutdown: "User: Bye!" to the last sender, then the agent is marked as not running.
  void Form_Unload();
  // One poll of the interface file: mood (interval and caption), then the message's command.
  void ReadTime_Timer();
  // Hands a message to the language-understanding handler, or answers "User: ?!" when there is
  // none.
  void Oh_no_NLU(const std::string& message);
  // Tells once where the mouse came to rest, more than a second after the last report.
  void Mouser_Timer();
  // When the mouse-over watch has something to do again, in seconds after its last tick: the
  // deadline of a rest still to be told, or a retry after a failure; none while no rest waits
  // (then only a change of the settings databank can give it work).
  std::optional<double> NextMouserCheck() const;

  // The window state read at start-up (empty before).
  const std::string& SettingsDatabank() const;
  const std::string& FunctionServerDatabank() const;
  const std::string& FeaturesDatabank() const;

 private:
  void Dispatch(const std::string& command_word, const std::string& message);
  void Reply(const std::string& text);
  void RecordMouseOver(const std::string& message);
  void LookUpFeature(const std::string& message);
  std::string NluHandler();

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovik::agent
