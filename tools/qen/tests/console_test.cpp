// The family console over a temporary prefix: what it shows, what it carries out, what it
// refuses to run, and what it sends for the person.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <qen/runtime.h>
#include "testing/test_platform.h"
#include "tools/qen/console.h"
#include "tools/qen/tell.h"

namespace tovik::cli {
namespace {

class ConsoleTest : public ::testing::Test {
 protected:
  ConsoleTest() : runtime(tp.platform), console(runtime, shown) {}

  // Appends an entry to the console's queue as the agent's SendMessage would write it.
  void Arrive(const std::string& body) {
    std::string queue = console.queue();
    runtime.files().WriteEntry(queue, body);
  }

  // Every line written into an interface file other than entry headers.
  std::string Bodies(const std::string& path) {
    std::string content = tp.prefix.Read(path), out;
    size_t pos = 0;
    while (pos < content.size()) {
      size_t end = content.find("\r\n", pos);
      const std::string line = content.substr(pos, end - pos);
      if (line.rfind("---", 0) != 0) out += line + "\n";
      pos = end + 2;
    }
    return out;
  }

  testing::TestPlatform tp;
  qen::Runtime runtime;
  std::ostringstream shown;
  Console console;
};

TEST_F(ConsoleTest, SetupRecordsTheQueueAndTheLocalIdOnlyWhenMissing) {
  console.Setup();
  EXPECT_EQ(console.queue(), kDefaultPoQueue);
  EXPECT_EQ(runtime.data().Query("C:\\FileLoc", "QENC PO Input"), kDefaultPoQueue);
  EXPECT_EQ(console.local_id(), "testhost");
  EXPECT_EQ(runtime.status().RetrieveLocalId(), "testhost");

  runtime.data().Set("C:\\FileLoc", "QENC PO Input", "C:\\Prog\\po.POF");
  runtime.data().Set(runtime.status().StatusPath(), "Local ID", "10.1.2.3");
  Console again(runtime, shown);
  again.Setup();
  EXPECT_EQ(again.queue(), "C:\\Prog\\po.POF");
  EXPECT_EQ(again.local_id(), "10.1.2.3");
}

TEST_F(ConsoleTest, ShowsTheAgentsWordsAndEveryRequestWithoutRunningIt) {
  console.Setup();
  struct Case {
    std::string body;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"SET SOURCE = testhost\r\nDO User: Bye!", "[testhost] User: Bye!\n"},
      {"SET SOURCE = testhost\r\nSENDTO [testhost] User:Tovik QEN guidance program\r\n"
       "Tovik: Bye\r\nTovik: Checks up",
       "[testhost] User:Tovik QEN guidance program\nTovik: Bye\nTovik: Checks up\n"},
      {"SET SOURCE = 10.9.9.9\r\nDO RUN mail.exe",
       "(request from 10.9.9.9, not run) RUN mail.exe\n"},
      {"SET SOURCE = testhost\r\nDO Shell: Please synchronize",
       "(shell request from testhost, not run) Shell: Please synchronize\n"},
      {"SET SOURCE = testhost\r\nSENDTO [10.9.9.9] User: hello",
       "(cannot be delivered from here: no other computer of the family is reachable) "
       "SENDTO [10.9.9.9] User: hello\n"},
      {"DO User: no source line", "[testhost] User: no source line\n"},
  };
  for (const Case& c : cases) {
    shown.str("");
    Arrive(c.body);
    EXPECT_EQ(console.Poll(), 1) << c.body;
    EXPECT_EQ(shown.str(), c.shown) << c.body;
  }
  EXPECT_EQ(console.Poll(), 0);
  EXPECT_EQ(tp.prefix.Read(kDefaultPoQueue), "") << "every entry is taken out";
  EXPECT_TRUE(tp.processes.started.empty()) << "nothing is ever run";
}

TEST_F(ConsoleTest, ShellReturnSendsTheTextToTheApplicationFromThisComputer) {
  console.Setup();
  runtime.data().Set("C:\\FileLoc", "Tovik interface", "C:\\Prog\\Tovik.interface.POF");
  Arrive("SET SOURCE = testhost\r\nDO Shell: Return,Tovik:Checks up");
  console.Poll();
  EXPECT_EQ(shown.str(), "");
  EXPECT_EQ(Bodies("C:\\Prog\\Tovik.interface.POF"), "SET SOURCE = testhost\nChecks up\n");
}

TEST_F(ConsoleTest, TypedLinesGoToTheAgentWithASourceLine) {
  console.Setup();
  console.Say("?");
  console.Say("   ");
  console.Say("Open the mail");
  // No "Tovik interface" key yet: the default file is recorded, as the receiver records it.
  EXPECT_EQ(runtime.data().Query("C:\\FileLoc", "Tovik interface"),
            "C:\\Prog\\Tovik.interface.POF");
  EXPECT_EQ(Bodies("C:\\Prog\\Tovik.interface.POF"),
            "SET SOURCE = testhost\n?\nSET SOURCE = testhost\nOpen the mail\n");
}

// qen tell warns when it had to record an application's interface file: a misspelt name would
// otherwise send the message where nobody reads.
TEST_F(ConsoleTest, TellSaysWhenItRecordedTheInterfaceFile) {
  bool recorded = false;
  EXPECT_EQ(Tell(runtime, "Tovik", "hi", &recorded), "C:\\Prog\\Tovik.interface.POF");
  EXPECT_TRUE(recorded);
  EXPECT_EQ(Tell(runtime, "Tovik", "again", &recorded), "C:\\Prog\\Tovik.interface.POF");
  EXPECT_FALSE(recorded);
}

}  // namespace
}  // namespace tovik::cli
