// A queue shared by two processes: qen appends entries while this process removes them.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <qen/databank.h>
#include <qen/interface_files.h>
#include <qen/platform/services.h>
#include "testing/child_process.h"
#include "testing/lockless_writers.h"
#include "testing/test_platform.h"

namespace qen::interface_files::tests {
namespace {

// A text as a JSON string.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') quoted += '\\';
    if (c == '\r') {
      quoted += "\\r";
    } else if (c == '\n') {
      quoted += "\\n";
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// One queue in a fresh prefix, with the temporary directory in place, that qen processes share.
class QueueAcrossProcesses : public ::testing::Test {
 protected:
  QueueAcrossProcesses() {
    p.prefix.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\n");
    p.real_fs.CreateDirectories("C:\\TEMP");
    p.real_fs.CreateDirectories("C:\\q");
  }
  tovik::testing::TestPlatform p;
  databank::Databank data{p.real_fs, p.clock, p.env};
  InterfaceFiles files{data, p.real_fs, p.clock, p.env};
  const std::string queue = "C:\\q\\shared.POF";
};

TEST_F(QueueAcrossProcesses, RemovalWhileAnotherProcessAppendsLosesAndDoublesNothing) {
  constexpr int kCount = 400;
  std::string input;
  for (int i = 0; i < kCount; ++i) {
    input += "[\"WriteEntry\", " + Quoted(queue) + ", " +
             Quoted("entry " + std::to_string(i) + "\r\nsecond line") + "]\n";
  }
  std::atomic<bool> writer_done = false;
  tovik::testing::ChildResult writer;
  std::thread writing([&] {
    writer =
        tovik::testing::RunChild({QEN_PATH, "batch"}, input, {{"QEN_PREFIX", p.prefix.host_dir()}});
    writer_done = true;
  });

  std::map<std::string, int> seen;
  for (;;) {
    const bool finished = writer_done;  // every entry was written before the read below
    std::string name = queue;
    const std::string text = files.ReadEntry(name);
    if (text.empty()) {
      if (finished) break;
      continue;
    }
    ++seen[text];
    files.DeleteTopEntry(name);
  }
  writing.join();

  ASSERT_EQ(writer.exit_code, 0) << writer.err;
  EXPECT_EQ(std::count(writer.out.begin(), writer.out.end(), '\n'), kCount);
  EXPECT_EQ(writer.out.find("\"ok\":false"), std::string::npos) << writer.out;
  for (int i = 0; i < kCount; ++i) {
    const std::string text = "entry " + std::to_string(i) + "\r\nsecond line\r\n";
    EXPECT_EQ(seen[text], 1) << text;
  }
  for (const auto& [text, count] : seen) {
    EXPECT_TRUE(text.starts_with("entry ") && text.ends_with("\r\nsecond line\r\n") &&
                std::count(text.begin(), text.end(), '\n') == 2)
        << "[" << text << "]";
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kCount));
  EXPECT_EQ(p.prefix.Read(queue), "");
}

// Programs that take no lock append entries (one opening per entry, one opening held for the
// whole run, a shell's >>) while this process reads and removes them on the real clock: each
// entry comes out once, whole.
TEST_F(QueueAcrossProcesses, EntriesOfWritersThatTakeNoLockComeOutOnceEach) {
  // Where plain appends may write over each other, the writers take turns.
  const bool turns = !tovik::testing::PlainAppendsMayMeet();
  constexpr int kAppenders = 3;
  constexpr int kEach = 200;
  constexpr int kHeld = 40;
  const std::string host = p.prefix.Host(queue);
  std::vector<tovik::testing::Program> programs;
  std::vector<std::string> expected;
  for (int a = 0; a < kAppenders; ++a) {
    const std::string prefix = "peer" + std::to_string(a) + " ";
    programs.push_back({{PEER_PATH, "entries", host, prefix, "0", std::to_string(kEach)}, ""});
    for (int n = 0; n < kEach; ++n) expected.push_back(prefix + std::to_string(n) + "\r\n");
  }
  programs.push_back(
      {{PEER_PATH, "hold-entries", host, "held ", "0", std::to_string(kHeld), "5"}, ""});
  for (int n = 0; n < kHeld; ++n) expected.push_back("held " + std::to_string(n) + "\r\n");
  if (auto shell = tovik::testing::ShellAppends(
          SHELL_PATH, host, "--- Entry by a shell\\r\\nshell %d\\r\\n", kEach)) {
    programs.push_back(*shell);
    for (int n = 0; n < kEach; ++n) expected.push_back("shell " + std::to_string(n) + "\r\n");
  }

  std::atomic<bool> running = true;
  std::vector<tovik::testing::ChildResult> results;
  std::thread writing([&] {
    results = tovik::testing::RunPrograms(programs, turns);
    running = false;
  });
  auto services = platform::MakeServices(platform::ServicesOptions::OnDrives(p.prefix.host_dir()));
  databank::Databank real_data(p.real_fs, services->platform().clock, p.env);
  InterfaceFiles reader(real_data, p.real_fs, services->platform().clock, p.env);
  std::map<std::string, int> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    const bool finished = !running;  // every entry was written before the read below
    std::string name = queue;
    const std::string text = reader.ReadEntry(name);
    if (text.empty()) {
      if (finished && seen.size() >= expected.size()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    ++seen[text];
    reader.DeleteTopEntry(name);
  }
  writing.join();
  for (const auto& result : results) ASSERT_EQ(result.exit_code, 0) << result.err;
  for (const std::string& text : expected) EXPECT_EQ(seen[text], 1) << text;
  EXPECT_EQ(seen.size(), expected.size());
  EXPECT_EQ(p.prefix.Read(queue), "");
  std::vector<std::string> beside;  // no late file, journal or staging file stays
  for (const auto& e : std::filesystem::directory_iterator(p.prefix.Host("C:\\q"))) {
    beside.push_back(e.path().filename().string());
  }
  EXPECT_EQ(beside, std::vector<std::string>{"shared.POF"});
}

// Readers (qen, removing top entries) are killed at random moments, most of them inside a
// removal of a long queue, while another qen appends. Each killed reader's last removal may or
// may not have completed; everything behind it must still be there, once, in order.
TEST_F(QueueAcrossProcesses, ReadersKilledInsideARemovalLoseNoEntry) {
  const tovik::testing::ExtraEnv env = {{"QEN_PREFIX", p.prefix.host_dir()}};

  constexpr int kBacklog = 3000;  // more than the readers can remove
  for (int i = 0; i < kBacklog; ++i) {
    std::string name = queue;
    files.WriteEntry(name, "entry " + std::to_string(i));
  }
  constexpr int kLate = 300;
  std::string writes;
  for (int i = 0; i < kLate; ++i) {
    writes +=
        "[\"WriteEntry\", " + Quoted(queue) + ", " + Quoted("late " + std::to_string(i)) + "]\n";
  }
  tovik::testing::ChildResult writer;
  std::thread writing([&] { writer = tovik::testing::RunChild({QEN_PATH, "batch"}, writes, env); });

  std::string removals;
  for (int i = 0; i < 300; ++i) removals += "[\"DeleteTopEntry\", " + Quoted(queue) + "]\n";
  p.prefix.Write("C:\\removals.txt", removals);
  std::mt19937 random(20261213);
  constexpr int kReaders = 6;
  int acknowledged = 0;
  for (int round = 0; round < kReaders; ++round) {
    const std::string output = p.prefix.Host("C:\\reader" + std::to_string(round) + ".txt");
    tovik::testing::BackgroundProcess reader({QEN_PATH, "batch"}, env, output,
                                             p.prefix.Host("C:\\removals.txt"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 60));
    reader.Kill();
    const std::string said = p.prefix.Read("C:\\reader" + std::to_string(round) + ".txt");
    EXPECT_EQ(said.find("\"ok\":false"), std::string::npos) << said;
    for (size_t at = 0; (at = said.find("\"ok\":true", at)) != std::string::npos; ++at) {
      ++acknowledged;
    }
  }
  writing.join();
  ASSERT_EQ(writer.exit_code, 0) << writer.err;

  std::vector<std::string> left;
  for (;;) {
    std::string name = queue;
    const std::string text = files.ReadEntry(name);
    if (text.empty()) break;
    left.push_back(text);
    files.DeleteTopEntry(name);
  }
  // The backlog from the first entry no reader removed for certain, then every late entry.
  ASSERT_GE(left.size(), static_cast<size_t>(kLate));
  const size_t backlog_left = left.size() - kLate;
  const int removed = kBacklog - static_cast<int>(backlog_left);
  EXPECT_GE(removed, acknowledged);
  EXPECT_LE(removed, acknowledged + kReaders);
  for (size_t i = 0; i < left.size(); ++i) {
    const std::string expected = i < backlog_left ? "entry " + std::to_string(removed + i)
                                                  : "late " + std::to_string(i - backlog_left);
    ASSERT_EQ(left[i], expected + "\r\n")
        << "entry " << i << " of those left; the expected one is at "
        << std::find(left.begin(), left.end(), expected + "\r\n") - left.begin();
  }
}

// Three qen processes append at once, entries of a few bytes to several pages; each entry must
// come out as it went in, without a line another writer's half-finished append made it gain.
TEST_F(QueueAcrossProcesses, WritersSideBySideNeverChangeAnotherEntry) {
  tovik::testing::TempPrefix& prefix = p.prefix;
  prefix.Write(queue, "");
  constexpr int kWriters = 3;
  constexpr int kEach = 1000;
  auto text_of = [](int writer, int i) {
    std::string text = "w" + std::to_string(writer) + " e" + std::to_string(i);
    // Up to about 9 KB, so that appends end at every place within a page and beyond it.
    const size_t filler = static_cast<size_t>((i * 997 + writer * 331) % 9000);
    text += "\r\n" + std::string(filler, static_cast<char>('a' + i % 26));
    return text;
  };
  std::vector<tovik::testing::ChildResult> results(kWriters);
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    std::string input;
    for (int i = 0; i < kEach; ++i) {
      input += "[\"WriteEntry\", " + Quoted(queue) + ", " + Quoted(text_of(w, i)) + "]\n";
    }
    writers.emplace_back([&, w, input] {
      results[w] =
          tovik::testing::RunChild({QEN_PATH, "batch"}, input, {{"QEN_PREFIX", prefix.host_dir()}});
    });
  }
  for (std::thread& t : writers) t.join();
  for (const auto& r : results) ASSERT_EQ(r.exit_code, 0) << r.err;

  std::multiset<std::string> expected;
  for (int w = 0; w < kWriters; ++w) {
    for (int i = 0; i < kEach; ++i) expected.insert(text_of(w, i) + "\r\n");
  }
  const std::vector<std::string> bodies = prefix.EntryBodies(queue);
  const std::multiset<std::string> found(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies.size(), expected.size());
  for (const std::string& body : bodies) {
    EXPECT_TRUE(expected.contains(body))
        << "[" << body.substr(0, 40) << "...] (" << body.size() << " bytes)";
  }
  EXPECT_TRUE(found == expected);
}

}  // namespace
}  // namespace qen::interface_files::tests
