// The agent window in Qt Widgets: the fixed layout of the family's window, a caption, the
// ReadTime and Mouser timers, and the unload that ends the program. It holds no logic: the
// timers' ticks and the unload call plain callbacks that main() sets.
//
// Needs a QApplication. The timers run from construction on (ReadTime 500 ms, Mouser 1 ms), so
// their ticks can come inside a wait that processes events before the window is shown.
//
// Timer resolution: a timer ticks at most once every kShortestTickMs, however short its
// interval, as the family's timers do on the system they were made for (its timer resolution
// is 15.6 ms). So the 1 ms Mouser timer ticks about 60 times a second instead of 1000, which
// keeps an idle agent far below 1% of a processor. TimerInterval() gives the interval as set.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <qen/platform/change_notifier.h>
#include <qen/platform/user_interface.h>

namespace qen::platform {

inline constexpr int kShortestTickMs = 16;

class QtWindow : public Window, public EventPump, public HandleWatcher {
 public:
  QtWindow();
  ~QtWindow() override;
  QtWindow(const QtWindow&) = delete;
  QtWindow& operator=(const QtWindow&) = delete;

  void OnReadTime(std::function<void()> tick);
  void OnMouser(std::function<void()> tick);
  // Runs once, when the window is closed by the user or by Unload(); the timers have stopped.
  void OnUnload(std::function<void()> unload);

  void Show();
  bool Unloaded() const;

  // Window. Texts are single-byte (Latin-1).
  void SetCaption(const std::string& caption) override;
  std::string Caption() const override;
  void SetTimerInterval(TimerId timer, int milliseconds) override;
  int TimerInterval(TimerId timer) const override;
  void SetTimerEnabled(TimerId timer, bool enabled) override;
  bool TimerEnabled(TimerId timer) const override;
  // A precise single shot: a coarse one may come a little early.
  void TickOnceAfter(TimerId timer, int milliseconds) override;
  // Stops the timers, runs the unload callback, hides the window and ends the event loop.
  void Unload() override;

  // EventPump: processes events for a short while (a few milliseconds, sleeping between them),
  // so that a wait loop around it does not burn a processor.
  void ProcessPendingEvents() override;
  // Once unloaded: the event loop has been told to end, and every later pass of it returns at
  // once.
  bool CloseRequested() const override;

  // HandleWatcher: a descriptor, watched for reading.
  bool WatchHandle(std::intptr_t handle, std::function<void()> on_ready) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qen::platform
