// The agent's window as its program sees it: the Window the agent controls, with the warning box
// and event pump that belong to it, the callbacks of its two timers and of its unload, and the
// event loop. Made by MakeAgentWindow, once per program; a termination request from outside
// (Ctrl+C, a request to end the program) closes it as the user would.
//
// The timers run from the making on (ReadTime 500 ms, Mouser 1 ms), so their ticks can come
// inside a wait that processes events before the window is shown. A timer ticks no more often
// than the system's timers can (about every 16 ms), however short its interval.
#pragma once

#include <functional>
#include <memory>

#include <qen/platform/change_notifier.h>
#include <qen/platform/user_interface.h>

namespace qen::platform {

class AgentWindow : public Window {
 public:
  virtual void OnReadTime(std::function<void()> tick) = 0;
  virtual void OnMouser(std::function<void()> tick) = 0;
  // Runs once, when the window is closed by the user or by Unload(); the timers have stopped.
  virtual void OnUnload(std::function<void()> unload) = 0;

  virtual void Show() = 0;
  virtual bool Unloaded() const = 0;
  // Runs the event loop until the window is unloaded (unloading it when the loop ends first);
  // returns the program's exit status.
  virtual int Run() = 0;

  virtual WarningBox& warnings() = 0;
  virtual EventPump& events() = 0;
  // Its event loop, for the notifier of file changes (ServicesOptions::handles).
  virtual HandleWatcher& handles() = 0;
};

// argc and argv: the program's, for a toolkit that reads its own options from them.
std::unique_ptr<AgentWindow> MakeAgentWindow(int& argc, char** argv);

}  // namespace qen::platform
