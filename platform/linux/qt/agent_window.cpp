// The agent's window on Linux: the Qt window and warning box, with the termination signals
// turned into an unload.
#include "platform/agent_window.h"

#include <QApplication>

#include "platform/linux/qt/qt_warning_box.h"
#include "platform/linux/qt/qt_window.h"
#include "platform/linux/qt/termination_signals.h"

namespace qen::platform {

namespace {

class QtAgentWindow : public AgentWindow {
 public:
  QtAgentWindow(int& argc, char** argv)
      : app_(argc, argv), termination_([this] { window_.Unload(); }) {}

  void SetCaption(const std::string& caption) override { window_.SetCaption(caption); }
  std::string Caption() const override { return window_.Caption(); }
  void SetTimerInterval(TimerId timer, int milliseconds) override {
    window_.SetTimerInterval(timer, milliseconds);
  }
  int TimerInterval(TimerId timer) const override { return window_.TimerInterval(timer); }
  void SetTimerEnabled(TimerId timer, bool enabled) override {
    window_.SetTimerEnabled(timer, enabled);
  }
  bool TimerEnabled(TimerId timer) const override { return window_.TimerEnabled(timer); }
  void TickOnceAfter(TimerId timer, int milliseconds) override {
    window_.TickOnceAfter(timer, milliseconds);
  }
  void Unload() override { window_.Unload(); }

  void OnReadTime(std::function<void()> tick) override { window_.OnReadTime(std::move(tick)); }
  void OnMouser(std::function<void()> tick) override { window_.OnMouser(std::move(tick)); }
  void OnUnload(std::function<void()> unload) override { window_.OnUnload(std::move(unload)); }
  void Show() override { window_.Show(); }
  bool Unloaded() const override { return window_.Unloaded(); }
  int Run() override {
    const int status = QApplication::exec();
    window_.Unload();  // the event loop may end without the window being closed (once only)
    return status;
  }
  WarningBox& warnings() override { return warnings_; }
  EventPump& events() override { return window_; }
  HandleWatcher& handles() override { return window_; }

 private:
  QApplication app_;
  QtWarningBox warnings_;
  QtWindow window_;
  // Ctrl+C and SIGTERM close the window as the user would: goodbye, then unregistration.
  TerminationSignals termination_;
};

}  // namespace

std::unique_ptr<AgentWindow> MakeAgentWindow(int& argc, char** argv) {
  return std::make_unique<QtAgentWindow>(argc, argv);
}

}  // namespace qen::platform
