// The conversation loop: what each message asks for and whom the answer goes to.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "agent/tests/agent_fixture.h"

namespace tovik::agent {
namespace {

using Queue = std::vector<std::string>;

const std::string kHelpHead =
    "User:Tovik QEN guidance program\r\n"
    "Tovik: Bye\r\n"
    "Tovik: Checks up\r\n"
    "Tovik: Mouseover, anObject\r\n";

class ConversationTest : public AgentTest {
 protected:
  // One message from a source, one tick; what the function server's queue received.
  Queue Converse(const std::string& source, const std::string& message) {
    DeliverFrom(source, message);
    agent->ReadTime_Timer();
    return TakeQueue();
  }
  void WithFeatures() {
    WriteFile(kFeatures,
              "Open the mail=RUN mail.exe\r\n"
              "Weather, today = SHOW weather\r\n"
              "Bye bye=Say farewell\r\n");
  }
  void WithNluHandler() {
    WriteFile(kFunctionServerDb,
              "Printer=PRINTQ\r\n"
              "Language=C:\\NLU\\nlu.POF\r\n");
    SetRoot("QENC Function Server Databank", kFunctionServerDb);
  }
};

TEST_F(ConversationTest, EachCommandIsAnsweredToItsSender) {
  WithFeatures();
  Start();
  struct Case {
    const char* message;
    Queue expected;
  };
  const std::string help = kHelpHead +
                           "Tovik: Open the mail\r\n"
                           "Tovik: Weather, today\r\n"
                           "Tovik: Bye bye\r\n";
  const Case cases[] = {
      {"!, are you there", {Sent(kLocalId, "SENDTO [S1] User:!!")}},
      {"?", {Sent(kLocalId, "SENDTO [S1] " + help)}},
      {" ? ", {Sent(kLocalId, "SENDTO [S1] " + help)}},
      {"?, what now", {Sent(kLocalId, "SENDTO [S1] " + help)}},
      {"CHECKS UP",
       {Sent(kLocalId, "SENDTO [S1] User: Tovik communcation link fully operational")}},
      {"Checks Up, please",
       {Sent(kLocalId, "SENDTO [S1] User: Tovik communcation link fully operational")}},
      {"Open the mail", {Sent("S1", "DO RUN mail.exe")}},
      {"open THE mail", {Sent("S1", "DO RUN mail.exe")}},  // databank keys ignore case
      // A feature text with a comma: the part before it is no command word.
      {"Weather, today", {Sent("S1", "DO SHOW weather")}},
      {"Who are you?", {Sent(kLocalId, "DO User: ?!")}},  // no handler: to the server itself
      {"mouseover, Command(0)", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Converse("S1", c.message), c.expected) << c.message;
  }
  EXPECT_EQ(window.unloads, 0);
}

TEST_F(ConversationTest, ByeInAnyCaseClosesTheWindowAndSaysGoodbyeToItsSender) {
  for (const char* message : {"BYE", "bye", " Bye ", "bYe, for now"}) {
    Restart();
    Start();
    window.unloads = 0;
    EXPECT_EQ(Converse("S2", message), Queue{Sent(kLocalId, "SENDTO [S2] User: Bye!")}) << message;
    EXPECT_EQ(window.unloads, 1) << message;
    EXPECT_EQ(runtime->data().Query(kStatus, "Tovik running"), "No");
  }
}

TEST_F(ConversationTest, AFeatureTextIsACommandOnlyWhenItsWordBeforeTheCommaIsOne) {
  WriteFile(kFeatures, "Bye bye=Say farewell\r\nBye, now=Never sent\r\n");
  Start();
  // "Bye bye" has the command word BYE BYE: the feature.
  EXPECT_EQ(Converse("S", "Bye bye"), Queue{Sent("S", "DO Say farewell")});
  EXPECT_EQ(window.unloads, 0);
  // "Bye, now" has the command word BYE: the window closes, the feature is never looked up.
  EXPECT_EQ(Converse("S", "Bye, now"), Queue{Sent(kLocalId, "SENDTO [S] User: Bye!")});
  EXPECT_EQ(window.unloads, 1);
}

TEST_F(ConversationTest, HelpListWithoutFeaturesOrHandlerHasOnlyTheFixedLines) {
  Start();  // the features databank does not exist
  EXPECT_EQ(Converse("S", "?"), Queue{Sent(kLocalId, "SENDTO [S] " + kHelpHead)});
  WriteFile(kFeatures, "");  // nor does an empty one add anything
  EXPECT_EQ(Converse("S", "?"), Queue{Sent(kLocalId, "SENDTO [S] " + kHelpHead)});
}

TEST_F(ConversationTest, HelpListEndsWithAnyQuestionWhenAHandlerTakesQuestions) {
  WithFeatures();
  WithNluHandler();
  Start();
  const std::string help = kHelpHead +
                           "Tovik: Open the mail\r\n"
                           "Tovik: Weather, today\r\n"
                           "Tovik: Bye bye\r\n"
                           "Tovik: anyQuestion";
  // The list's last line has no line break of its own; the entry ends it.
  EXPECT_EQ(Converse("S", "?"), Queue{Sent(kLocalId, "SENDTO [S] " + help)});
}

TEST_F(ConversationTest, HelpListStopsAtTheFirstLineWithoutAKey) {
  WriteFile(kFeatures, "First=one\r\nno entry here\r\nThird=three\r\n");
  Start();
  EXPECT_EQ(Converse("S", "?"),
            Queue{Sent(kLocalId, "SENDTO [S] " + kHelpHead + "Tovik: First\r\n")});
}

TEST_F(ConversationTest, UnknownMessagesGoToTheHandlerWithoutASourceLine) {
  WithNluHandler();
  Start();
  EXPECT_TRUE(Converse("S", "What is the time?").empty());
  EXPECT_EQ(EntriesOf(kNluInbox), Queue{"Tovik,What is the time?\r\n"});
}

TEST_F(ConversationTest, OhNoNluWithoutAHandlerSaysItDidNotUnderstand) {
  Start();
  DeliverFrom("S", "CHECKS UP");  // ReplyTarget S: the "?!" still goes to the server itself
  agent->ReadTime_Timer();
  TakeQueue();
  agent->Oh_no_NLU("anything");
  EXPECT_EQ(TakeQueue(), Queue{Sent(kLocalId, "DO User: ?!")});
}

TEST_F(ConversationTest, AMessageWithoutASourceLineKeepsItsLineBreak) {
  WithNluHandler();
  Start();
  // "Checks up" CR LF is no command: it goes to the handler, whole.
  Deliver("Checks up");
  agent->ReadTime_Timer();
  EXPECT_TRUE(TakeQueue().empty());
  EXPECT_EQ(EntriesOf(kNluInbox), Queue{"Tovik,Checks up\r\n\r\n"});
  EXPECT_EQ(runtime->messaging().ReplyTarget(), "0.0.0.0");
}

TEST_F(ConversationTest, AFeatureForASenderOfNoneGoesOutAsTheLocalIdAndRepliesFollowIt) {
  WithFeatures();
  Start();
  // The feature's source is ReplyTarget itself: "0.0.0.0" becomes the local ID, there too.
  EXPECT_EQ(Converse("0.0.0.0", "Open the mail"), Queue{Sent(kLocalId, "DO RUN mail.exe")});
  EXPECT_EQ(runtime->messaging().ReplyTarget(), kLocalId);
  agent->Form_Unload();
  EXPECT_EQ(TakeQueue(),
            Queue{Sent(kLocalId, std::string("SENDTO [") + kLocalId + "] User: Bye!")});
}

TEST_F(ConversationTest, NoMessageNoAnswer) {
  WithFeatures();
  Start();
  for (int i = 0; i < 3; ++i) agent->ReadTime_Timer();
  EXPECT_TRUE(TakeQueue().empty());
}

}  // namespace
}  // namespace tovik::agent
