// A window for tests: keeps the caption, the timer intervals and whether they are enabled and
// the single shots asked for, counts unloads and runs a hook on unload (the tests bind it to the
// agent's unload handler as the real window does).
#pragma once

#include <functional>
#include <string>

#include <qen/platform/user_interface.h>

namespace tovik::agent {

class FakeWindow : public qen::platform::Window {
 public:
  void SetCaption(const std::string& caption) override { caption_ = caption; }
  std::string Caption() const override { return caption_; }
  void SetTimerInterval(qen::platform::TimerId timer, int milliseconds) override {
    (timer == qen::platform::TimerId::kReadTime ? read_time_ : mouser_) = milliseconds;
  }
  int TimerInterval(qen::platform::TimerId timer) const override {
    return timer == qen::platform::TimerId::kReadTime ? read_time_ : mouser_;
  }
  void SetTimerEnabled(qen::platform::TimerId timer, bool enabled) override {
    (timer == qen::platform::TimerId::kReadTime ? read_time_enabled_ : mouser_enabled_) = enabled;
  }
  bool TimerEnabled(qen::platform::TimerId timer) const override {
    return timer == qen::platform::TimerId::kReadTime ? read_time_enabled_ : mouser_enabled_;
  }
  // Kept for the test to fire: the single shot still to come, in milliseconds (-1: none).
  void TickOnceAfter(qen::platform::TimerId timer, int milliseconds) override {
    (timer == qen::platform::TimerId::kReadTime ? read_time_once : mouser_once) = milliseconds;
  }
  void Unload() override {
    ++unloads;
    if (on_unload) on_unload();
  }

  int unloads = 0;
  int read_time_once = -1;
  int mouser_once = -1;
  std::function<void()> on_unload;

 private:
  std::string caption_ = "Tovik";
  int read_time_ = 500;
  int mouser_ = 1;
  bool read_time_enabled_ = true;
  bool mouser_enabled_ = true;
};

}  // namespace tovik::agent
