// qen console in its non-interactive mode against the real tovik, headless in a temporary
// prefix: the start-up self-check comes back, "?" shows the help list, a feature's action is
// shown as a request, and "bye" ends the agent with "User: Bye!".
#include <string>

#include <gtest/gtest.h>

#include "testing/child_process.h"
#include "testing/test_platform.h"

namespace tovik::cli {
namespace {

#ifdef TOVIK_PATH

class ConsoleWithAgent : public ::testing::Test {
 protected:
  testing::ExtraEnv Environment() {
    return {{"QEN_PREFIX", prefix.host_dir()}, {"QT_QPA_PLATFORM", "offscreen"}};
  }
  testing::ChildResult Console(const std::string& input, const std::string& until) {
    return testing::RunChild({QEN_PATH, "console", "--script", "--linger", "20", "--until", until},
                             input, Environment());
  }

  testing::TempPrefix prefix;
};

TEST_F(ConsoleWithAgent, AConversationFromSelfCheckToGoodbye) {
  prefix.Write("C:\\FileLoc",
               "Temporary path=C:\\TEMP\r\n"
               "Tovik interface=C:\\Tovik\\Tovik.interface.POF\r\n"
               "Tovik Features=C:\\Tovik\\Features.Tovik.txt\r\n");
  prefix.Write("C:\\TEMP\\placeholder", "");
  prefix.Write("C:\\Tovik\\Features.Tovik.txt", "Open the mail=RUN mail.exe\r\n");

  // First the console's queue and local ID, so the agent's announcement has somewhere to go;
  // the console says that nobody is there yet.
  const auto setup =
      testing::RunChild({QEN_PATH, "console", "--script", "--linger", "0"}, "", Environment());
  ASSERT_EQ(setup.exit_code, 0);
  EXPECT_NE(setup.err.find("(Tovik is not registered as running"), std::string::npos) << setup.err;
  testing::BackgroundProcess tovik({TOVIK_PATH}, Environment(), prefix.host_dir() + "/tovik.err");

  const auto check = Console("", "communcation link");
  EXPECT_NE(check.out.find("User: Tovik communcation link fully operational"), std::string::npos)
      << check.out << check.err;

  const auto help = Console("?\n", "Tovik: Open the mail");
  EXPECT_NE(help.out.find("User:Tovik QEN guidance program\n"
                          "Tovik: Bye\n"
                          "Tovik: Checks up\n"
                          "Tovik: Mouseover, anObject\n"
                          "Tovik: Open the mail\n"),
            std::string::npos)
      << help.out;

  const auto feature = Console("Open the mail\n", "RUN mail.exe");
  EXPECT_NE(feature.out.find("not run) RUN mail.exe"), std::string::npos) << feature.out;

  // qen tell --wait shows what comes back for its message.
  const auto told = testing::RunChild({QEN_PATH, "tell", "--wait", "20", "Tovik", "Open the mail"},
                                      "", Environment());
  EXPECT_EQ(told.exit_code, 0) << told.err;
  EXPECT_NE(told.out.find("RUN mail.exe"), std::string::npos) << told.out << told.err;

  const auto bye = Console("bye\n", "User: Bye!");
  EXPECT_NE(bye.out.find("User: Bye!"), std::string::npos) << bye.out;
  EXPECT_EQ(tovik.Wait(20), 0) << prefix.Read("Z:" + prefix.host_dir() + "/tovik.err");
}

#endif

}  // namespace
}  // namespace tovik::cli
