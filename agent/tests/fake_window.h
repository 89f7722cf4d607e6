// A window for tests: keeps the caption and the timer intervals, counts unloads and runs a hook
// on unload (the tests bind it to the agent's unload handler as the real window does).
#pragma once

#include <functional>
#include <string>

#include "platform/user_interface.h"

namespace tovik::agent {

class FakeWindow : public platform::Window {
 public:
  void SetCaption(const std::string& caption) override { caption_ = caption; }
  std::string Caption() const override { return caption_; }
  void SetTimerInterval(platform::TimerId timer, int milliseconds) override {
    (timer == platform::TimerId::kReadTime ? read_time_ : mouser_) = milliseconds;
  }
  int TimerInterval(platform::TimerId timer) const override {
    return timer == platform::TimerId::kReadTime ? read_time_ : mouser_;
  }
  void Unload() override {
    ++unloads;
    if (on_unload) on_unload();
  }

  int unloads = 0;
  std::function<void()> on_unload;

 private:
  std::string caption_ = "Tovik";
  int read_time_ = 500;
  int mouser_ = 1;
};

}  // namespace tovik::agent
