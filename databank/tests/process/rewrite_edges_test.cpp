// Real processes at the edges of a rewrite: a reader beside a program that keeps rewriting the
// databank, and writers killed at random moments.
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <qen/databank.h>
#include <qen/platform/services.h>
#include "testing/child_process.h"
#include "testing/test_platform.h"

namespace qen::databank {
namespace {

constexpr const char* kBank = "C:\\Data\\shared.txt";

// While another program removes and adds back one key (a rewrite each time), a key that nobody
// touches never reads empty.
TEST(RewriteEdges, ReaderNeverSeesTheGapOfAnotherProgramsRewrite) {
  tovik::testing::TestPlatform tp;
  tp.prefix.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\n");
  tp.prefix.Write("C:\\TEMP\\keep", "");
  tp.prefix.Write(kBank, "stable=yes\r\nother=1\r\n");
  std::string input;
  for (int i = 0; i < 400; ++i) {
    input += nlohmann::json::array({"RemoveEntry", kBank, "other"}).dump() + "\n";
    input += nlohmann::json::array({"Set", kBank, "other", std::to_string(i)}).dump() + "\n";
  }

  std::atomic<bool> done{false};
  tovik::testing::ChildResult writer;
  std::thread child([&] {
    writer = tovik::testing::RunChild({QEN_PATH, "batch"}, input,
                                      {{"QEN_PREFIX", tp.prefix.host_dir()}});
    done = true;
  });
  // The real clock: the reader really waits for the other program's rewrite to end.
  auto services = platform::MakeServices(platform::ServicesOptions::OnDrives(tp.prefix.host_dir()));
  Databank reader(tp.real_fs, services->platform().clock, tp.env);
  long reads = 0;
  long empty = 0;
  while (!done) {
    ++reads;
    if (reader.Query(kBank, "stable") != "yes") ++empty;
  }
  child.join();
  ASSERT_EQ(writer.exit_code, 0) << writer.err;
  EXPECT_EQ(empty, 0) << "of " << reads << " reads";
  EXPECT_GT(reads, 0);
}

// Writers killed at any moment leave the databank whole: after the next rewrite (which deals
// with what a killed one left), every line is an entry, the untouched key is there, and no
// swap file remains.
TEST(RewriteEdges, WritersKilledAtRandomMomentsLeaveTheDatabankWhole) {
  tovik::testing::TempPrefix prefix;
  prefix.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\n");
  prefix.Write("C:\\TEMP\\keep", "");
  prefix.Write("C:\\Prog\\keep", "");  // the program directory, for the engine's log
  prefix.Write(kBank, "STABLE=never-removed\r\n");
  std::mt19937 random(12345);
  for (int round = 0; round < 6; ++round) {
    std::vector<std::unique_ptr<tovik::testing::BackgroundProcess>> writers;
    for (int w = 0; w < 3; ++w) {
      writers.push_back(std::make_unique<tovik::testing::BackgroundProcess>(
          std::vector<std::string>{SOAK_PATH, "writer", kBank, std::to_string(w), "30",
                                   prefix.Host("C:\\journal-" + std::to_string(w) + ".txt")},
          tovik::testing::ExtraEnv{{"QEN_PREFIX", prefix.host_dir()}},
          prefix.Host("C:\\writer.log")));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 150));
    writers.clear();  // killed (SIGKILL) wherever they are
  }

  // The settling rewrite: a fake clock lets it pass the 7 s of a leftover at once.
  tovik::testing::FakeClock clock;
  tovik::testing::FakeEnvironment env;
  auto services = platform::MakeServices(platform::ServicesOptions::OnDrives(prefix.host_dir()));
  platform::FileSystem& fs = services->platform().fs;
  Databank db(fs, clock, env);
  db.RemoveEntry(kBank, "nobody wrote this");
  EXPECT_EQ(db.Query(kBank, "STABLE"), "never-removed");
  EXPECT_FALSE(prefix.Exists("C:\\TEMP\\DSP.Data.shared.txt.TMP"));
  const std::string content = prefix.Read(kBank);
  ASSERT_GE(content.size(), 2u);
  EXPECT_EQ(content.substr(content.size() - 2), "\r\n");
  size_t start = 0;
  while (start < content.size()) {
    const size_t end = content.find("\r\n", start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = content.substr(start, end - start);
    EXPECT_NE(line.find('='), std::string::npos) << "[" << line << "]";
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
    start = end + 2;
  }
}

}  // namespace
}  // namespace qen::databank
