// The size guard end to end, with the real programs: qen, run headless, finds an overgrown STATUS
// databank with upkeep installed, starts the real upkeep, waits for it, and returns once the
// databank is small again and upkeep reads as not running. No key reads differently afterwards.
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <qen/databank.h>
#include <qen/status_registry.h>
#include "common/text.h"
#include "testing/child_process.h"
#include "testing/test_platform.h"

namespace tovik {
namespace {

using ::testing::HasSubstr;
using Json = nlohmann::json;

constexpr const char* kStatus = "C:\\Temp\\STATUS";

class EndToEndTest : public ::testing::Test {
 protected:
  EndToEndTest() {
    tp.fs.CreateDirectories("C:\\Temp");
    tp.prefix.Write(qen::databank::kRootDatabank,
                    "Temporary path=C:\\Temp\r\nSTATUS=C:\\Temp\\STATUS\r\n");
  }

  testing::ChildResult Run(const std::vector<std::string>& argv, const std::string& input = "") {
    return testing::RunChild(argv, input, {{"QEN_PREFIX", tp.prefix.host_dir()}});
  }

  // What a program that has read nothing before gets for the key from a databank holding the
  // content (a copy per key: a Query may rewrite what it reads).
  std::string Answer(const std::string& content, const std::string& key) {
    tp.prefix.Write("C:\\Temp\\copy", content);
    qen::databank::Databank fresh(tp.real_fs, tp.clock, tp.env);
    return fresh.Query("C:\\Temp\\copy", key);
  }

  testing::TestPlatform tp;
};

TEST_F(EndToEndTest, QenStartsTheRealUpkeepAndReturnsOnceTheDatabankIsSmallAgain) {
  // Live entries of many applications, buried under what a long-lived family leaves behind:
  // repeated registrations, removed values, stray lines.
  std::string content = "Local ID=10.0.0.7\r\nPulse=1500\r\n";
  for (int i = 0; i < 120; ++i) {
    const std::string app = "App" + std::to_string(i);
    content += app + " running=No\r\n" + app + " path=C:\\Apps\\" + app + ".EXE\r\n";
  }
  for (int i = 0; content.size() <= 60000; ++i) {
    const std::string app = "app" + std::to_string(i % 120);
    content += app + " RUNNING = Yes\r\n" + "Removed " + std::to_string(i % 40) + "=\r\n" +
               "stray line " + std::to_string(i) + "\r\n";
  }
  tp.prefix.Write(kStatus, content);

  const auto install = Run({UPKEEP_PATH, "--install"});
  ASSERT_EQ(install.exit_code, 0) << install.err;
  const std::string installed = tp.prefix.Read(kStatus);
  ASSERT_GT(installed.size(), static_cast<size_t>(qen::status::kGuardThreshold));

  std::set<std::string> keys = {"missing key"};
  for (size_t start = 0; start < installed.size();) {
    const size_t end = installed.find("\r\n", start);
    const std::string line = installed.substr(start, end - start);
    if (line.find('=') != std::string::npos) keys.insert(qen::databank::Databank::KeyOfLine(line));
    start = end + 2;
  }
  std::vector<std::pair<std::string, std::string>> before;
  for (const std::string& key : keys) {
    if (qen::text::StartsWithIgnoreCase(key, "Upkeep ")) continue;  // upkeep's own record changes
    before.emplace_back(key, Answer(installed, key));
  }

  const auto qen =
      Run({QEN_PATH, "batch"}, "[\"LocateStatusDatabank\"]\n[\"IsRunning\", \"Upkeep\"]\n");
  ASSERT_EQ(qen.exit_code, 0) << qen.err;
  EXPECT_THAT(qen.err, HasSubstr("QEN STATUS subsystem"));
  EXPECT_THAT(qen.err, HasSubstr("too big (over 30k)"));
  std::vector<Json> replies;
  for (size_t start = 0; start < qen.out.size();) {
    const size_t end = qen.out.find('\n', start);
    replies.push_back(Json::parse(qen.out.substr(start, end - start)));
    start = end + 1;
  }
  ASSERT_EQ(replies.size(), 2u) << qen.out;
  EXPECT_EQ(replies[0]["ok"], true) << replies[0];
  EXPECT_EQ(replies[1]["ok"], true) << replies[1];
  EXPECT_EQ(replies[1]["result"], false) << "Upkeep reads as not running when qen goes on";

  const std::string after = tp.prefix.Read(kStatus);
  EXPECT_LE(after.size(), static_cast<size_t>(qen::status::kGuardThreshold));
  EXPECT_EQ(Answer(after, "Upkeep running"), "No");
  EXPECT_EQ(Answer(after, "Upkeep path"), Answer(installed, "Upkeep path"));
  for (const auto& [key, answer] : before) {
    EXPECT_EQ(Answer(after, key), answer) << "key [" << key << "]";
  }
  EXPECT_FALSE(tp.prefix.Exists("C:\\Temp\\DSP.Temp.STATUS.TMP"));
}

}  // namespace
}  // namespace tovik
