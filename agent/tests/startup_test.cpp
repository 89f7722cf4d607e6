// Start-up and shutdown: the order of the steps, the defaults written back, the registration,
// the announcement and the goodbye.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/tests/agent_fixture.h"

namespace tovik::agent {
namespace {

using Queue = std::vector<std::string>;

// Each test drives the agent through Form_Load, Form_Unload or single ticks and then looks at what
// was left behind: entries in the root and status databanks, the agent's own copies of the paths,
// and the messages in the queue. TakeQueue is called between steps so that the next check sees
// only newer messages. Injected write failures show the order of the steps, because whatever comes
// before the failing one has left its entries and whatever comes after has not.
class StartupTest : public AgentTest {
 protected:
  std::string Root(const std::string& key) { return runtime->data().Query(kRoot, key); }
  std::string Status(const std::string& key) { return runtime->data().Query(kStatus, key); }
  // Covers the append, update, rename and create operations, so a write cannot succeed by falling
  // back to another of them. Reads still work, which lets a test query the databanks while the
  // failure is in force; it lasts until tp.fs.Clear().
  void FailWritesTo(const std::string& path_part) {
    for (const char* op : {"OpenAppend", "OpenUpdate", "Rename", "CreateNew"}) {
      tp.fs.FailOn(op, path_part);
    }
  }
};

TEST_F(StartupTest, FirstStartRegistersRecordsTheDefaultsAndAnnouncesTheAgent) {
  agent->Form_Load();

  EXPECT_EQ(Status("Tovik running"), "Yes");
  EXPECT_EQ(Status("Tovik path"), "C:\\Prog\\tovik.EXE");
  EXPECT_EQ(Status("Tovik ID"), "Tovik QEN guidance program v102");

  // The default is the program directory followed by the fixed suffix: "C:\\Prog" + "\\Tovik.cfg".
  EXPECT_EQ(agent->SettingsDatabank(), "C:\\Prog\\Tovik.cfg");
  EXPECT_EQ(agent->FeaturesDatabank(), "C:\\Prog\\Features.Tovik.txt");
  EXPECT_EQ(agent->FunctionServerDatabank(), "");
  EXPECT_EQ(Root("Tovik settings"), "C:\\Prog\\Tovik.cfg");
  EXPECT_EQ(Root("Tovik Features"), "C:\\Prog\\Features.Tovik.txt");
  // The function server databank has no default and nothing is recorded for it.
  EXPECT_EQ(tp.prefix.Read(kRoot).find("QENC Function Server Databank"), std::string::npos);
  // Neither file is created by start-up.
  EXPECT_FALSE(tp.prefix.Exists(kSettings));
  EXPECT_FALSE(tp.prefix.Exists(kFeatures));

  // The announcement is addressed to the function server itself, hence "DO" in front of the text
  // and no "SENDTO [...]".
  EXPECT_EQ(TakeQueue(), Queue{Sent(kLocalId, "DO Shell: Return,Tovik:Checks up")});
  EXPECT_EQ(window.Caption(), "Tovik");
}

TEST_F(StartupTest, ASecondStartReadsThePathsBackAndWritesNothingToTheRootDatabank) {
  agent->Form_Load();
  // The whole text is kept for comparison, so an added, changed or reordered entry would show as
  // well.
  const std::string root = tp.prefix.Read(kRoot);
  Restart();
  agent->Form_Load();
  EXPECT_EQ(tp.prefix.Read(kRoot), root);
  EXPECT_EQ(agent->SettingsDatabank(), "C:\\Prog\\Tovik.cfg");
}

TEST_F(StartupTest, PathsAlreadyInTheRootDatabankAreUsedAsTheyStand) {
  SetRoot("Tovik settings", "D:\\Shared\\Tovik.cfg");
  // A path without a directory must come back unchanged: the program directory is put only in
  // front of defaults.
  SetRoot("Tovik Features", "Features.txt");
  SetRoot("QENC Function Server Databank", kFunctionServerDb);
  agent->Form_Load();
  EXPECT_EQ(agent->SettingsDatabank(), "D:\\Shared\\Tovik.cfg");
  EXPECT_EQ(agent->FeaturesDatabank(), "Features.txt");
  EXPECT_EQ(agent->FunctionServerDatabank(), kFunctionServerDb);
}

TEST_F(StartupTest, AFreshMachineGetsItsTemporaryDirectoryAndStatusDatabankRecorded) {
  // TEMP is the source of both entries expected below: the temporary path itself, and the status
  // databank as that path plus "\\STATUS".
  tp.prefix.Write(kRoot, "QENC PO Input=C:\\QENC\\PO.POF\r\n");
  tp.env.SetVar("TEMP", "C:\\TEMP");
  Restart();
  agent->Form_Load();
  EXPECT_EQ(Root("Temporary path"), "C:\\TEMP");
  EXPECT_EQ(Root("STATUS"), "C:\\TEMP\\STATUS");
  EXPECT_EQ(Status("Tovik running"), "Yes");
  EXPECT_EQ(TakeQueue(), Queue{Sent(kLocalId, "DO Shell: Return,Tovik:Checks up")});
}

TEST_F(StartupTest, StepsRunInOrderAndAFailureEndsStartUpWhereItHappens) {
  // Registration fails: the paths are not read and nothing is announced.
  FailWritesTo("STATUS");
  // The failure surfaces under the name of the registration step, not of the file operation that
  // failed beneath it.
  EXPECT_TRUE(tovik::testing::FailsWith([&] { agent->Form_Load(); }, "RegisterApplication",
                                        "C:\\TEMP\\STATUS"));
  EXPECT_EQ(agent->SettingsDatabank(), "");
  // An empty entry shows that the default was not written back either, so registration comes
  // before the paths are settled.
  EXPECT_EQ(Root("Tovik settings"), "");
  EXPECT_TRUE(TakeQueue().empty());

  // The announcement fails: everything before it has happened.
  tp.fs.Clear();
  // The earlier failure on STATUS had to be cleared first, or registration would stop this
  // start-up too before it reached the announcement.
  FailWritesTo("PO.POF");
  Restart();
  EXPECT_TRUE(
      tovik::testing::FailsWith([&] { agent->Form_Load(); }, "OpenAppend", "C:\\QENC\\PO.POF"));
  EXPECT_EQ(Status("Tovik running"), "Yes");
  EXPECT_EQ(Status("Tovik ID"), "Tovik QEN guidance program v102");
  EXPECT_EQ(Root("Tovik settings"), "C:\\Prog\\Tovik.cfg");
  EXPECT_EQ(Root("Tovik Features"), "C:\\Prog\\Features.Tovik.txt");
}

TEST_F(StartupTest, GoodbyeBeforeAnyMessageGoesToTheFunctionServerItself) {
  Start();
  agent->Form_Unload();
  EXPECT_EQ(TakeQueue(), Queue{Sent(kLocalId, "DO User: Bye!")});
  EXPECT_EQ(Status("Tovik running"), "No");
  EXPECT_EQ(Status("Tovik path"), "C:\\Prog\\tovik.EXE");  // stays installed
}

TEST_F(StartupTest, GoodbyeGoesToTheLastSender) {
  Start();
  DeliverFrom("PC-7", "Checks up");
  // The tick takes the message in and makes PC-7 the reply target; delivering it alone would leave
  // the target empty, as in the test above.
  agent->ReadTime_Timer();
  TakeQueue();
  agent->Form_Unload();
  EXPECT_EQ(TakeQueue(), Queue{Sent(kLocalId, "SENDTO [PC-7] User: Bye!")});
  EXPECT_EQ(Status("Tovik running"), "No");
}

TEST_F(StartupTest, TheAgentIsUnregisteredEvenWhenTheGoodbyeCannotBeWritten) {
  Start();
  FailWritesTo("PO.POF");
  // The write error still reaches the caller, yet the status below must read "No": a failed
  // goodbye may not skip the unregistration.
  EXPECT_TRUE(
      tovik::testing::FailsWith([&] { agent->Form_Unload(); }, "OpenAppend", "C:\\QENC\\PO.POF"));
  EXPECT_EQ(Status("Tovik running"), "No");
}

TEST_F(StartupTest, TicksBeforeStartUpWorkWithTheWindowPathsEmpty) {
  // As in the wait of the size guard: the three paths are still empty.
  DeliverFrom("S", "CHECKS UP");
  agent->ReadTime_Timer();
  agent->Mouser_Timer();
  // One entry for two ticks: the Mouser has no mouse-over record to tell of and stays silent.
  EXPECT_EQ(TakeQueue(),
            Queue{Sent(kLocalId, "SENDTO [S] User: Tovik communcation link fully operational")});
  DeliverFrom("S", "?");
  agent->ReadTime_Timer();
  const Queue help = TakeQueue();
  ASSERT_EQ(help.size(), 1u);
  // The fixed head of the help list is sent even though there is no features path to read further
  // lines from.
  EXPECT_NE(help[0].find("Tovik: Mouseover, anObject\r\n"), std::string::npos);
}

}  // namespace
}  // namespace tovik::agent
