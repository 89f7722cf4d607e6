// A change notifier for tests: it watches whatever it is asked to (or refuses, when told to),
// and the test says when a watched file changed or when a watch broke.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qen/platform/change_notifier.h>

namespace tovik::agent {

class FakeChangeNotifier : public qen::platform::ChangeNotifier {
 public:
  std::unique_ptr<qen::platform::FileWatch> Watch(const std::string& path,
                                                  std::function<void()> on_change) override {
    ++asked;
    if (refuse) return nullptr;
    auto slot = std::make_shared<Slot>(Slot{path, std::move(on_change)});
    slots_.push_back(slot);
    return std::make_unique<Handle>(slot);
  }

  // Tells every live watch of the path (as written when watched) that its file changed.
  void Change(const std::string& path) { Tell(path, false); }
  // The watches of the path stop telling: inactive, and told once more.
  void Break(const std::string& path) { Tell(path, true); }
  // How many live watches there are of the path.
  int Watching(const std::string& path) const {
    int n = 0;
    for (const auto& slot : slots_) n += !slot.expired() && slot.lock()->path == path;
    return n;
  }

  bool refuse = false;
  int asked = 0;

 private:
  struct Slot {
    std::string path;
    std::function<void()> on_change;
    bool active = true;
  };
  class Handle : public qen::platform::FileWatch {
   public:
    explicit Handle(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    bool Active() const override { return slot_->active; }

   private:
    std::shared_ptr<Slot> slot_;  // the notifier keeps a weak one: the watch ends with this
  };

  void Tell(const std::string& path, bool broken) {
    // A callback may end or start watches: the ones to tell are picked first.
    std::vector<std::weak_ptr<Slot>> told;
    for (const auto& weak : slots_) {
      const auto slot = weak.lock();
      if (slot && slot->path == path && slot->active) told.push_back(weak);
    }
    for (const auto& weak : told) {
      const auto slot = weak.lock();
      if (!slot) continue;  // ended by an earlier callback
      if (broken) slot->active = false;
      const auto on_change = slot->on_change;
      on_change();
    }
  }

  std::vector<std::weak_ptr<Slot>> slots_;
};

}  // namespace tovik::agent
