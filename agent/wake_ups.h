// The window's two timers woken by file changes, so that the agent answers at once and sleeps
// while nothing happens. ReadTime polls as the mood says, and a change of the agent's interface
// file that leaves something in it brings the next tick forward to now; the tick restarts the
// timer, so the mood's intervals and captions go on as before. Mouser does not tick at all
// while no rest waits: it runs when the settings databank changes (a mouse-over recorded, or
// another program writing it) and once more when a waiting rest comes due.
//
// Where the changes of a file cannot be told (no notifications there, a watch that broke), its
// timer polls as it always has; the watches are tried again after every ReadTime tick, which
// also follows the interface file when the root databank moves it. A notification that never
// came (the system dropped it) costs no rest: every ReadTime tick also compares the settings
// databank's stamp with the one Mouser last saw.
//
// The window calls these in place of the router's ticks; they never throw.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <qen/platform/change_notifier.h>
#include <qen/platform/file_system.h>
#include <qen/platform/user_interface.h>
#include <qen/runtime.h>
#include "agent/agent.h"
#include "agent/event_router.h"

namespace tovik::agent {

// How much later than a rest's deadline Mouser looks at it: "more than a second" must have
// passed by then, and a clock read at single precision is a few milliseconds coarse.
inline constexpr int kRestMarginMs = 10;

class WakeUps {
 public:
  WakeUps(qen::Runtime& runtime, Agent& agent, EventRouter& router, qen::platform::Window& window,
          qen::platform::ChangeNotifier& changes);
  ~WakeUps();
  WakeUps(const WakeUps&) = delete;
  WakeUps& operator=(const WakeUps&) = delete;

  // Start-up through the router, then the watches.
  void Load();
  void ReadTime();
  void Mouser();

  // Whether the timer is woken by changes (true) or polls (false).
  bool InboxWatched() const;
  bool SettingsWatched() const;

 private:
  void Rewatch();
  void WatchInbox();
  void WatchSettings();
  void InboxChanged();
  void SettingsChanged();
  void MouserPolls();
  std::optional<qen::platform::FileStamp> SettingsStamp();

  qen::Runtime& runtime_;
  Agent& agent_;
  EventRouter& router_;
  qen::platform::Window& window_;
  qen::platform::ChangeNotifier& changes_;

  std::string inbox_;  // the interface file as the root databank names it
  std::unique_ptr<qen::platform::FileWatch> inbox_watch_;
  std::string settings_;
  std::string settings_path_;  // resolved
  std::unique_ptr<qen::platform::FileWatch> settings_watch_;
  std::optional<qen::platform::FileStamp> settings_seen_;  // before Mouser's last tick
};

}  // namespace tovik::agent
