// Two programs of the family: qen sends many messages with SendMessage into a queue that another
// qen reads with ReceiveMessage. Every message arrives exactly once.
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <qen/platform/services.h>
#include "testing/child_process.h"
#include "testing/test_platform.h"

namespace qen::messaging::tests {
namespace {

using Json = nlohmann::json;

// One child process sends 300 messages into a queue file while a series of short-lived receiver
// processes polls the same file, so reading, removing and appending overlap between real
// processes. Both sides take JSON calls, one per line, and OutputLines turns their answers back
// into values. The test counts each received text and checks at the end that none was lost,
// doubled or merged with another.
std::vector<Json> OutputLines(const std::string& out) {
  std::vector<Json> lines;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    lines.push_back(Json::parse(out.substr(start, end - start)));
    start = end + 1;
  }
  return lines;
}

TEST(MessagingAcrossProcesses, EveryMessageArrivesExactlyOnce) {
  tovik::testing::TempPrefix prefix;
  auto services = platform::MakeServices(platform::ServicesOptions::OnDrives(prefix.host_dir()));
  platform::FileSystem& fs = services->platform().fs;
  fs.CreateDirectories("C:\\TEMP");
  const std::string queue = "C:\\q\\Tovik.interface.POF";
  // The function server's input queue is the agent's own interface file here.
  prefix.Write("C:\\FileLoc",
               "Temporary path=C:\\TEMP\r\nSTATUS=C:\\q\\STATUS\r\n"
               "QENC PO Input=" +
                   queue + "\r\nTovik interface=" + queue + "\r\n");
  // The local ID fills in the empty source of each message, and the receivers must report it as
  // their reply target.
  prefix.Write("C:\\q\\STATUS", "Local ID=10.0.0.7\r\n");
  // Points both children at this test's temporary prefix, so they share one set of drives.
  const std::vector<std::pair<std::string, std::string>> env = {{"QEN_PREFIX", prefix.host_dir()}};

  constexpr int kCount = 300;
  std::string sends;
  // The source and target are empty, so message 7 is queued as "DO message 7" under the local ID.
  for (int i = 0; i < kCount; ++i) {
    sends += Json::array({"SendMessage", "", "", "message " + std::to_string(i)}).dump() + "\n";
  }
  std::atomic<bool> sender_done = false;
  tovik::testing::ChildResult sender;
  std::thread sending([&] {
    // The result is stored before the flag is set, and the test reads it only after joining the
    // thread.
    sender = tovik::testing::RunChild({QEN_PATH, "batch"}, sends, env);
    sender_done = true;
  });

  std::string receives;
  // Each reception is followed by a query of its reply target, so 40 rounds give 80 answers, with
  // messages at even positions and their sources at odd ones.
  for (int i = 0; i < 40; ++i) {
    receives += R"(["ReceiveMessage", "Tovik", 0])"
                "\n"
                R"(["ReplyTarget"])"
                "\n";
  }
  std::map<std::string, int> received;
  std::vector<std::string> problems;
  for (;;) {
    const bool finished = sender_done;  // then every message was sent before this batch
    auto receiver = tovik::testing::RunChild({QEN_PATH, "batch"}, receives, env);
    ASSERT_EQ(receiver.exit_code, 0) << receiver.err;
    int got = 0;
    const auto lines = OutputLines(receiver.out);
    ASSERT_EQ(lines.size(), 80u);
    for (size_t i = 0; i < lines.size(); i += 2) {
      const std::string message = lines[i]["result"].get<std::string>();
      if (message.empty()) continue;
      ++got;
      ++received[message];
      if (lines[i + 1]["result"] != "10.0.0.7") problems.push_back(lines[i + 1].dump());
    }
    // An empty batch alone proves nothing, since the receivers may simply be ahead of the sender.
    if (finished && got == 0) break;
  }
  sending.join();

  ASSERT_EQ(sender.exit_code, 0) << sender.err;
  for (const Json& line : OutputLines(sender.out)) {
    EXPECT_TRUE(line["ok"].get<bool>()) << line;
  }
  for (int i = 0; i < kCount; ++i) {
    // Looking up a lost message adds it with a count of 0, which fails here. The size check below
    // therefore catches texts that were never sent, not missing ones.
    EXPECT_EQ(received["DO message " + std::to_string(i)], 1) << i;
  }
  for (const auto& [message, count] : received) {
    // The source line and the final line break are gone on arrival, so a remaining line break
    // would mean that two entries ran together.
    EXPECT_TRUE(message.starts_with("DO message ") && message.find('\n') == std::string::npos)
        << Json(message).dump();
  }
  EXPECT_EQ(received.size(), static_cast<size_t>(kCount));
  EXPECT_EQ(problems, std::vector<std::string>{});
  EXPECT_EQ(prefix.Read(queue), "");
}

}  // namespace
}  // namespace qen::messaging::tests
