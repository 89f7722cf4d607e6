#include "agent/wake_ups.h"

#include <cmath>

#include "agent/texts.h"

namespace tovik::agent {

namespace {

using qen::platform::TimerId;

// A Mouser tick that was left out (another handler was running) is tried again this much later.
inline constexpr int kLeftOutRetryMs = 16;

// The watches only speed the timers up: whatever fails here leaves the timer polling.
template <typename Action>
void Quietly(Action&& action) {
  try {
    action();
  } catch (...) {
  }
}

}  // namespace

WakeUps::WakeUps(qen::Runtime& runtime, Agent& agent, EventRouter& router,
                 qen::platform::Window& window, qen::platform::ChangeNotifier& changes)
    : runtime_(runtime), agent_(agent), router_(router), window_(window), changes_(changes) {}

WakeUps::~WakeUps() = default;

bool WakeUps::InboxWatched() const { return inbox_watch_ && inbox_watch_->Active(); }

bool WakeUps::SettingsWatched() const { return settings_watch_ && settings_watch_->Active(); }

void WakeUps::Load() {
  router_.Load();
  if (!router_.unloaded()) Rewatch();
}

void WakeUps::ReadTime() {
  router_.ReadTime();
  // Ticks inside the waits of start-up poll: the paths are not known yet.
  if (router_.unloaded() || router_.loading()) return;
  Rewatch();
  if (SettingsWatched() && SettingsStamp() != settings_seen_) Mouser();
}

void WakeUps::Mouser() {
  // Taken first: a change made during the tick is a change the next look should see.
  if (SettingsWatched()) settings_seen_ = SettingsStamp();
  const bool ran = router_.Mouser();
  if (!SettingsWatched() || router_.unloaded()) return;  // polling, or over
  if (!ran) {
    window_.TickOnceAfter(TimerId::kMouser, kLeftOutRetryMs);
    return;
  }
  if (const std::optional<double> next = agent_.NextMouserCheck()) {
    window_.TickOnceAfter(TimerId::kMouser,
                          static_cast<int>(std::ceil(*next * 1000)) + kRestMarginMs);
  }
}

void WakeUps::Rewatch() {
  WatchInbox();
  WatchSettings();
}

void WakeUps::WatchInbox() {
  // The key that the reception reads on every tick (a cached read of the root databank).
  std::string inbox;
  Quietly([&] {
    inbox =
        runtime_.data().Query(qen::databank::kRootDatabank, std::string(kAppName) + " interface");
  });
  if (inbox == inbox_ && InboxWatched()) return;
  inbox_watch_.reset();
  inbox_ = inbox;
  if (inbox.empty()) return;
  Quietly([&] {
    inbox_watch_ =
        changes_.Watch(runtime_.files().ResolveInterfacePath(inbox), [this] { InboxChanged(); });
  });
}

void WakeUps::WatchSettings() {
  const std::string& settings = agent_.SettingsDatabank();
  if (settings == settings_ && SettingsWatched()) return;
  settings_watch_.reset();
  settings_ = settings;
  settings_path_.clear();
  if (!settings.empty()) {
    Quietly([&] {
      settings_path_ = runtime_.data().ResolveDatabankPath(settings);
      settings_watch_ = changes_.Watch(settings_path_, [this] { SettingsChanged(); });
    });
  }
  if (!settings_watch_) {
    MouserPolls();
    return;
  }
  window_.SetTimerEnabled(TimerId::kMouser, false);
  Mouser();  // a rest may be waiting already
}

void WakeUps::InboxChanged() {
  if (!InboxWatched()) return;  // the timer polls; the next tick watches anew
  // Only a file with something in it is worth a tick: the agent's own removal of the entry it
  // has just read is a change too.
  bool waiting = true;
  Quietly([&] {
    const auto info = runtime_.platform().fs.Stat(runtime_.files().ResolveInterfacePath(inbox_));
    waiting = info && info->size > 0;
  });
  if (waiting) ReadTime();
}

void WakeUps::SettingsChanged() {
  if (!SettingsWatched()) {
    MouserPolls();  // until the next ReadTime tick watches anew
    return;
  }
  Mouser();
}

std::optional<qen::platform::FileStamp> WakeUps::SettingsStamp() {
  std::optional<qen::platform::FileStamp> stamp;
  Quietly([&] { stamp = runtime_.platform().fs.Stamp(settings_path_); });
  return stamp;
}

void WakeUps::MouserPolls() {
  if (!window_.TimerEnabled(TimerId::kMouser)) window_.SetTimerEnabled(TimerId::kMouser, true);
}

}  // namespace tovik::agent
