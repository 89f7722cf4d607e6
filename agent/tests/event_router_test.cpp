// The window's events through the router: failures inside handlers are reported and the agent
// goes on; ticks run inside the waits of start-up; an unload during start-up waits for its end.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/event_router.h"
#include "agent/tests/agent_fixture.h"

namespace tovik::agent {
namespace {

using Queue = std::vector<std::string>;

class EventRouterTest : public AgentTest {
 protected:
  EventRouterTest() {
    // As the real window, which is also the event pump: once unloaded, a close is requested.
    window.on_unload = [this] {
      tp.events.close_requested = true;
      router.Unload();
    };
  }
  std::string Status(const std::string& key) { return runtime->data().Query(kStatus, key); }

  std::vector<std::string> reports;
  HandlerGuard guard{tp.clock, [this](const std::string& line) { reports.push_back(line); }};
  EventRouter router{*agent, guard};
};

TEST_F(EventRouterTest, AFailureInsideATickIsReportedAndTheAgentGoesOn) {
  router.Load();
  TakeQueue();
  tp.fs.FailOn("OpenAppend", "PO.POF");
  DeliverFrom("S", "CHECKS UP");
  router.ReadTime();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(" Tovik ReadTime_Timer failed: "), std::string::npos) << reports[0];
  EXPECT_NE(reports[0].find("PO.POF"), std::string::npos) << reports[0];
  // The mood had been set before the reply failed.
  EXPECT_EQ(window.Caption(), "Tovik -- Ears perked up");

  tp.fs.Clear();
  DeliverFrom("S", "CHECKS UP");
  router.ReadTime();
  EXPECT_EQ(TakeQueue(),
            Queue{Sent(kLocalId, "SENDTO [S] User: Tovik communcation link fully operational")});
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(EventRouterTest, AFailedStartUpIsReportedAndTicksStillRun) {
  tp.fs.FailOn("OpenAppend", "PO.POF");
  router.Load();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find(" Tovik Form_Load failed: "), std::string::npos);
  tp.fs.Clear();
  router.ReadTime();
  router.Mouser();
  EXPECT_EQ(window.Caption(), "Tovik -- Ready (70%)");
  EXPECT_EQ(reports.size(), 1u);
}

TEST_F(EventRouterTest, UnloadRunsTheUnloadHandlerOnce) {
  router.Load();
  TakeQueue();
  router.Unload();
  router.Unload();
  router.ReadTime();  // a tick after the unload does nothing
  EXPECT_EQ(TakeQueue(), Queue{Sent(kLocalId, "DO User: Bye!")});
  EXPECT_TRUE(router.unloaded());
}

// A STATUS databank over the guard's size with Upkeep installed: start-up waits for Upkeep and
// processes events meanwhile, so the timers tick inside the wait.
class GuardWaitTest : public EventRouterTest {
 protected:
  GuardWaitTest() {
    std::string status = std::string("Local ID=") + kLocalId + "\r\n" +
                         "Upkeep path=C:\\Prog\\upkeep.EXE\r\nUpkeep running=No\r\n";
    for (int i = 0; status.size() <= 31000; ++i) {
      status += "Filler " + std::to_string(i) + "=" + std::string(60, 'x') + "\r\n";
    }
    tp.prefix.Write(kStatus, status);
    tp.events.on_pump = [this] {
      ++pumps;
      router.ReadTime();
      router.Mouser();
      paths_empty_in_wait = paths_empty_in_wait && agent->SettingsDatabank().empty();
      if (pumps == 3) {
        // Upkeep comes up; it never shrinks the databank, so the guard gives up in the end.
        std::string now = tp.prefix.Read(kStatus);
        now.replace(now.find("Upkeep running=No"), 17, "Upkeep running=Yes");
        tp.prefix.Write(kStatus, now);
      }
    };
  }
  int pumps = 0;
  bool paths_empty_in_wait = true;
};

TEST_F(GuardWaitTest, TicksInsideTheWaitRunWithThePathsStillEmpty) {
  DeliverFrom("S", "CHECKS UP");
  router.Load();
  EXPECT_GE(pumps, 3);
  EXPECT_TRUE(paths_empty_in_wait);
  EXPECT_EQ(tp.processes.started.size(), 1u);
  // The message was answered inside the wait, before the announcement.
  EXPECT_EQ(TakeQueue(),
            (Queue{Sent(kLocalId, "SENDTO [S] User: Tovik communcation link fully operational"),
                   Sent(kLocalId, "DO Shell: Return,Tovik:Checks up")}));
  EXPECT_EQ(agent->SettingsDatabank(), "C:\\Prog\\Tovik.cfg");
  EXPECT_FALSE(router.unloaded());
}

TEST_F(GuardWaitTest, AByeInsideTheWaitEndsItAndTheAgentUnloads) {
  DeliverFrom("S", "Bye");
  router.Load();
  EXPECT_EQ(pumps, 1) << "the wait ends with the close request";
  EXPECT_EQ(window.unloads, 1);
  EXPECT_TRUE(router.unloaded());
  // Start-up stops there: nothing is registered or announced; the goodbye goes out and the
  // agent is left registered as not running.
  EXPECT_EQ(TakeQueue(), (Queue{Sent(kLocalId, "SENDTO [S] User: Bye!")}));
  EXPECT_EQ(Status("Tovik running"), "No");
  EXPECT_EQ(agent->SettingsDatabank(), "");
}

}  // namespace
}  // namespace tovik::agent
