// The window and dialog services the system needs: a warning box, a window whose caption and
// two timers the agent controls, and processing of pending events from inside a wait.
// (Not named MessageBox: Windows headers define that as a macro.)
#pragma once

#include <string>

#include <qen/export.h>

namespace qen::platform {

class QEN_CXX_API WarningBox {
 public:
  virtual ~WarningBox() = default;
  // Modal box with a warning icon and one OK button; returns when OK is pressed. Without a
  // display the text goes to standard error and the call returns at once.
  virtual void ShowWarning(const std::string& title, const std::string& text) = 0;
};

class QEN_CXX_API EventPump {
 public:
  virtual ~EventPump() = default;
  // Lets the user interface process its pending events (timer ticks may run inside).
  virtual void ProcessPendingEvents() = 0;
  // True once the program has been asked to close (its window closed or unloaded, a termination
  // signal): a wait ends then instead of waiting on, since no event will be processed any more.
  virtual bool CloseRequested() const { return false; }
};

enum class TimerId { kReadTime, kMouser };

class QEN_CXX_API Window {
 public:
  virtual ~Window() = default;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual std::string Caption() const = 0;
  virtual void SetTimerInterval(TimerId timer, int milliseconds) = 0;
  virtual int TimerInterval(TimerId timer) const = 0;
  // A timer that is not enabled does not tick; its interval stays as set. Both start enabled.
  virtual void SetTimerEnabled(TimerId timer, bool enabled) = 0;
  virtual bool TimerEnabled(TimerId timer) const = 0;
  // One tick of the timer's handler after the given milliseconds, enabled or not (for a timer
  // that sleeps until a deadline); a later call replaces one still to come.
  virtual void TickOnceAfter(TimerId timer, int milliseconds) = 0;
  // Closes the window; the unload handler runs and the program ends afterwards.
  virtual void Unload() = 0;
};

}  // namespace qen::platform
