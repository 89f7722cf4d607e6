// The timers woken by file changes: an early ReadTime tick when the interface file changes with
// something in it (never for the agent's own removal), the mood's captions as before, a Mouser
// that sleeps until the settings databank changes and tells a rest once at its deadline, and
// polling wherever changes cannot be told.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qen/interface_files.h>
#include "agent/event_router.h"
#include "agent/handler_guard.h"
#include "agent/tests/agent_fixture.h"
#include "agent/tests/fake_change_notifier.h"
#include "agent/wake_ups.h"

namespace tovik::agent {
namespace {

using qen::platform::TimerId;
using Queue = std::vector<std::string>;

std::string Ready(int percent) { return "Tovik -- Ready (" + std::to_string(percent) + "%)"; }

class WakeUpsTest : public AgentTest {
 protected:
  WakeUpsTest() {
    window.on_unload = [this] { router.Unload(); };
  }

  void Load() {
    wake_ups.Load();
    TakeQueue();
  }
  // A message as the shell writes it, and the change notification that follows it.
  void Send(const std::string& message) {
    DeliverFrom("S", message);
    changes.Change(kInbox);
  }
  // The Mouser's single shot comes: the clock moves on to it and the timer ticks.
  void MouserShot() {
    ASSERT_GE(window.mouser_once, 0) << "no shot to come";
    const int after = window.mouser_once;
    window.mouser_once = -1;
    tp.clock.Advance(after / 1000.0);
    wake_ups.Mouser();
  }
  static std::string Stopped(const std::string& object) {
    return Sent(kLocalId, "SENDTO [S] User: The mouse stopped on " + object);
  }
  int ReadTimeInterval() const { return window.TimerInterval(TimerId::kReadTime); }

  FakeChangeNotifier changes;
  std::vector<std::string> reports;
  HandlerGuard guard{tp.clock, [this](const std::string& line) { reports.push_back(line); }};
  EventRouter router{*agent, guard};
  WakeUps wake_ups{*runtime, *agent, router, window, changes};
};

TEST_F(WakeUpsTest, AMessageIsAnsweredAtItsChangeAndOnlyOneTickIsEarly) {
  Load();
  ASSERT_TRUE(wake_ups.InboxWatched());
  EXPECT_EQ(changes.Watching(kInbox), 1);

  Send("CHECKS UP");  // no timer tick: the change itself brings the tick
  EXPECT_EQ(TakeQueue(),
            Queue{Sent(kLocalId, "SENDTO [S] User: Tovik communcation link fully operational")});
  EXPECT_EQ(window.Caption(), "Tovik -- Ears perked up");
  EXPECT_EQ(ReadTimeInterval(), 1);

  // The agent's own removal of the entry is a change of an empty file: no tick, no mood step.
  changes.Change(kInbox);
  changes.Change(kInbox);
  EXPECT_EQ(window.Caption(), "Tovik -- Ears perked up");
  EXPECT_EQ(ReadTimeInterval(), 1);

  // Two messages in one change: one early tick takes the first; the removal's change, with the
  // second still waiting, takes the next.
  DeliverFrom("S", "!");
  DeliverFrom("S", "CHECKS UP");
  changes.Change(kInbox);
  EXPECT_EQ(TakeQueue(), Queue{Sent(kLocalId, "SENDTO [S] User:!!")});
  changes.Change(kInbox);
  EXPECT_EQ(TakeQueue(),
            Queue{Sent(kLocalId, "SENDTO [S] User: Tovik communcation link fully operational")});
  EXPECT_TRUE(reports.empty());
}

TEST_F(WakeUpsTest, EmptyPollsKeepTheirIntervalsAndCaptions) {
  Load();
  wake_ups.ReadTime();
  EXPECT_EQ(window.Caption(), Ready(70));
  EXPECT_EQ(ReadTimeInterval(), 600);
  Send("CHECKS UP");
  TakeQueue();
  // The timer's own ticks from then on, with changes of the empty file between them.
  for (int i = 0; i < 19; ++i) {
    wake_ups.ReadTime();
    changes.Change(kInbox);
    EXPECT_EQ(window.Caption(), Ready(94 - 5 * i)) << "poll " << i + 1;
    EXPECT_EQ(ReadTimeInterval(), 101 + 100 * i) << "poll " << i + 1;
  }
  for (int i = 0; i < 3; ++i) {
    wake_ups.ReadTime();
    EXPECT_EQ(window.Caption(), "Tovik -- Bored");
    EXPECT_EQ(ReadTimeInterval(), 2000);
  }
  // Bored, a message is still answered at its change.
  Send("CHECKS UP");
  EXPECT_EQ(TakeQueue().size(), 1u);
  EXPECT_EQ(window.Caption(), "Tovik -- Ears perked up");
}

TEST_F(WakeUpsTest, MouserSleepsUntilTheSettingsChangeAndTellsTheRestOnceAtItsDeadline) {
  Load();
  ASSERT_TRUE(wake_ups.SettingsWatched());
  EXPECT_FALSE(window.TimerEnabled(TimerId::kMouser));
  EXPECT_EQ(window.mouser_once, -1);  // idle: nothing to wake for
  EXPECT_TRUE(window.TimerEnabled(TimerId::kReadTime));

  Send("MOUSEOVER, Command(1)");
  changes.Change(kSettings);  // the record just written
  // The time is stored at single precision, to a few milliseconds.
  EXPECT_NEAR(window.mouser_once, 1000 + kRestMarginMs, 5);
  EXPECT_TRUE(TakeQueue().empty());

  // Half a second later another report moves the deadline on.
  tp.clock.Advance(0.5);
  Send("MOUSEOVER, Command(2)");
  changes.Change(kSettings);
  EXPECT_NEAR(window.mouser_once, 1000 + kRestMarginMs, 5);

  MouserShot();
  EXPECT_EQ(TakeQueue(), Queue{Stopped("Command(2)")});
  EXPECT_EQ(window.mouser_once, -1);
  changes.Change(kSettings);  // the record's removal
  EXPECT_EQ(window.mouser_once, -1);
  EXPECT_TRUE(TakeQueue().empty());
}

TEST_F(WakeUpsTest, AShotThatComesEarlyLooksAgainAtTheDeadline) {
  Load();
  Send("MOUSEOVER, Command(0)");
  changes.Change(kSettings);
  window.mouser_once = 400;  // as if the shot had been asked for too soon
  MouserShot();
  EXPECT_TRUE(TakeQueue().empty());
  EXPECT_NEAR(window.mouser_once, 600 + kRestMarginMs, 5);
  MouserShot();
  EXPECT_EQ(TakeQueue(), Queue{Stopped("Command(0)")});
}

TEST_F(WakeUpsTest, ARecordWrittenByAnotherProgramIsSeenAtItsChange) {
  Load();
  DeliverFrom("S", "CHECKS UP");  // the reply target
  changes.Change(kInbox);
  TakeQueue();
  // A time that is no number counts as midnight: told at once.
  WriteFile(kSettings, "Last MouseOver timer value=soon\r\nLast MouseOver type=Frame3\r\n");
  changes.Change(kSettings);
  EXPECT_EQ(TakeQueue(), Queue{Stopped("Frame3")});
}

TEST_F(WakeUpsTest, ARestWaitingFromBeforeTheStartIsToldAtItsDeadline) {
  WriteFile(kSettings, "Last MouseOver timer value= 47109.5\r\nLast MouseOver type=Frame1\r\n");
  tp.clock.SetSeconds(47109.75);
  Load();
  EXPECT_EQ(window.mouser_once, 750 + kRestMarginMs);
  MouserShot();
  EXPECT_EQ(TakeQueue(), Queue{Sent(kLocalId, "DO User: The mouse stopped on Frame1")});
}

TEST_F(WakeUpsTest, AFailedMouserTickIsTriedAgainLater) {
  Load();
  Send("MOUSEOVER, Command(0)");
  tp.fs.FailOn("OpenRead", "Tovik.cfg");
  tp.fs.FailOn("Stat", "Tovik.cfg");
  changes.Change(kSettings);
  EXPECT_EQ(reports.size(), 1u);
  EXPECT_GT(window.mouser_once, 0);
  tp.fs.Clear();
  MouserShot();
  EXPECT_EQ(TakeQueue(), Queue{Stopped("Command(0)")});
}

TEST_F(WakeUpsTest, AChangeWhoseNotificationNeverCameIsSeenAtTheNextPoll) {
  Load();
  DeliverFrom("S", "CHECKS UP");
  wake_ups.ReadTime();
  TakeQueue();
  // Another program records a mouse-over; the system drops the notification.
  WriteFile(kSettings, "Last MouseOver timer value= 47109.5\r\nLast MouseOver type=Frame1\r\n");
  tp.clock.SetSeconds(47109.75);
  EXPECT_EQ(window.mouser_once, -1);
  wake_ups.ReadTime();
  EXPECT_NEAR(window.mouser_once, 750 + kRestMarginMs, 5);
  MouserShot();
  EXPECT_EQ(TakeQueue(), Queue{Stopped("Frame1")});
}

// Where changes cannot be told, both timers poll as they always have.
TEST_F(WakeUpsTest, WithoutNotificationsBothTimersPoll) {
  changes.refuse = true;
  Load();
  EXPECT_FALSE(wake_ups.InboxWatched());
  EXPECT_FALSE(wake_ups.SettingsWatched());
  EXPECT_TRUE(window.TimerEnabled(TimerId::kMouser));

  DeliverFrom("S", "MOUSEOVER, Command(1)");
  wake_ups.ReadTime();
  EXPECT_EQ(window.Caption(), "Tovik -- Ears perked up");
  for (int i = 0; i < 11; ++i) {
    tp.clock.Advance(0.1);
    wake_ups.Mouser();
  }
  EXPECT_EQ(TakeQueue(), Queue{Stopped("Command(1)")});
  EXPECT_EQ(window.mouser_once, -1);  // no single shots: the timer ticks by itself
  EXPECT_TRUE(window.TimerEnabled(TimerId::kMouser));
}

TEST_F(WakeUpsTest, ABrokenWatchPollsUntilTheNextTickWatchesAnew) {
  Load();
  changes.Break(kSettings);
  EXPECT_TRUE(window.TimerEnabled(TimerId::kMouser));
  changes.Break(kInbox);
  DeliverFrom("S", "CHECKS UP");
  changes.Change(kInbox);  // told by no watch
  EXPECT_TRUE(TakeQueue().empty());

  wake_ups.ReadTime();  // the timer's tick answers, then watches anew
  EXPECT_EQ(TakeQueue().size(), 1u);
  EXPECT_TRUE(wake_ups.InboxWatched());
  EXPECT_TRUE(wake_ups.SettingsWatched());
  EXPECT_FALSE(window.TimerEnabled(TimerId::kMouser));
  Send("CHECKS UP");
  EXPECT_EQ(TakeQueue().size(), 1u);
}

TEST_F(WakeUpsTest, AnInterfaceFileMovedInTheRootDatabankIsWatchedThere) {
  Load();
  const std::string moved = "C:\\QENC\\Tovik.POF";
  SetRoot("Tovik interface", moved);
  wake_ups.ReadTime();
  EXPECT_EQ(changes.Watching(kInbox), 0);
  EXPECT_EQ(changes.Watching(moved), 1);
  tp.prefix.Write(moved, std::string(qen::interface_files::kEntryHeader) +
                             "12-31-2004 13:05:09\r\nSET SOURCE = S\r\nCHECKS UP\r\n");
  changes.Change(moved);
  EXPECT_EQ(TakeQueue().size(), 1u);
}

TEST_F(WakeUpsTest, NothingIsTickedOnceTheAgentHasSaidGoodbye) {
  Load();
  Send("BYE");
  EXPECT_EQ(TakeQueue(), Queue{Sent(kLocalId, "SENDTO [S] User: Bye!")});
  EXPECT_TRUE(router.unloaded());
  Send("CHECKS UP");
  DeliverFrom("S", "MOUSEOVER, x");
  changes.Change(kSettings);
  EXPECT_TRUE(TakeQueue().empty());
  EXPECT_EQ(window.mouser_once, -1);
}

}  // namespace
}  // namespace tovik::agent
