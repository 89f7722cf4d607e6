// A queue shared by two processes: qen appends entries while this process removes them.
#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "databank/databank.h"
#include "interface/interface_files.h"
#include "testing/child_process.h"
#include "testing/test_platform.h"

namespace tovik::interface::testing {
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

TEST(QueueAcrossProcesses, RemovalWhileAnotherProcessAppendsLosesAndDoublesNothing) {
  tovik::testing::TestPlatform p;
  p.prefix.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\n");
  p.real_fs.CreateDirectories("C:\\TEMP");
  p.real_fs.CreateDirectories("C:\\q");
  databank::Databank data(p.real_fs, p.clock, p.env);
  InterfaceFiles files(data, p.real_fs, p.clock, p.env);
  const std::string queue = "C:\\q\\shared.POF";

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

}  // namespace
}  // namespace tovik::interface::testing
