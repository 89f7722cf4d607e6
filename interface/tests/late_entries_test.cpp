// Writers that take no lock beside a removal: a program that opened the queue before it was
// moved aside and writes its entry only after the removal read it, one that holds the queue
// open for long. Each plays another program with a plain stdio opening of the real file, so the
// system's own answer says who still writes.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "interface/tests/interface_fixture.h"
#include "platform/late_writes.h"
#include "testing/plain_appender.h"

namespace qen::interface_files::tests {
namespace {

const std::string kQueue = "C:\\q\\a.POF";

// Each case starts from a queue of two entries, "one" and "two", where a file that a writer
// holds can move (as on Linux; under Windows semantics the removal waits for the writer).
class LateEntriesTest : public InterfaceTest {
 protected:
  void SetUp() override {
    if (!tovik::testing::HeldFileMoves(p.real_fs, "C:\\q")) {
      GTEST_SKIP() << "a file held by a writer does not move here";
    }
    Put("one");
    Put("two");
  }
  void Put(const std::string& text) {
    std::string name = kQueue;
    files.WriteEntry(name, text);
  }
  void RemoveTop() {
    std::string name = kQueue;
    files.DeleteTopEntry(name);
  }
  std::string Entry(const std::string& body) { return kHeader + kCrLf + body; }
  // An appender of a program that takes no lock, opened on whatever stands at the path now.
  std::unique_ptr<tovik::testing::PlainAppender> Appender() {
    return std::make_unique<tovik::testing::PlainAppender>(p.real_fs.HostPath(kQueue));
  }
};

// The writer opened the queue before the move and writes once the removal has read it and put
// the rest in place: its entry stays, once, behind the rest.
TEST_F(LateEntriesTest, AnEntryWrittenIntoTheMovedQueueAfterItWasReadStays) {
  std::unique_ptr<tovik::testing::PlainAppender> held;
  p.fs.before = [&](const std::string& op, const std::string& path, const std::string&) {
    if (op == "Rename" && path == kQueue && !held) held = Appender();
    if (op == "OtherWriters" && held) {
      held->Write("--- late\r\nthree\r\n");
      held.reset();
    }
  };
  RemoveTop();
  EXPECT_EQ(Read(kQueue), Entry("two\r\n") + "--- late\r\nthree\r\n");
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
  EXPECT_EQ(FilesIn("C:\\q"), std::vector<std::string>{"a.POF"});
}

// On a shared folder nobody can tell who writes: an entry that another computer writes can be
// seen half-way when the removal reads the moved queue, even to the end of one of its lines. The
// rest comes a moment later; the entry stays whole behind the rest. Before, its header went in
// as an entry of its own and its body behind as a line of the entry before.
TEST_F(LateEntriesTest, WhereWritersCannotBeToldAnEntrySeenHalfWayStaysWhole) {
  p.fs.writers = platform::Writers::kUnknown;
  std::unique_ptr<tovik::testing::PlainAppender> held;
  p.fs.before = [&](const std::string& op, const std::string& path, const std::string&) {
    if (op == "Rename" && path == kQueue && !held) {
      held = Appender();
      held->Write("--- late\r\n");
    }
  };
  p.clock.on_sleep = [&](double) {
    if (held) held->Write("three\r\n");
    held.reset();
  };
  RemoveTop();
  p.clock.on_sleep = nullptr;
  EXPECT_EQ(Read(kQueue), Entry("two\r\n") + "--- late\r\nthree\r\n");
  std::string name = kQueue;
  files.DeleteTopEntry(name);
  EXPECT_EQ(files.ReadEntry(name), "three\r\n");
}

// A writer that holds the moved queue past the removal's wait, in the middle of its entry: the
// entry is not cut in two. It waits in a late file, and a later removal takes it in whole once
// the writer has closed the file.
TEST_F(LateEntriesTest, AnEntryStillBeingWrittenWaitsWholeForALaterRemoval) {
  std::unique_ptr<tovik::testing::PlainAppender> held;
  bool wrote = false;
  p.fs.before = [&](const std::string& op, const std::string& path, const std::string&) {
    if (op == "Rename" && path == kQueue && !held) held = Appender();
    if (op == "OtherWriters" && held && !wrote) {
      wrote = true;
      held->Write("--- late\r\nthr");
    }
  };
  RemoveTop();
  p.fs.before = nullptr;
  EXPECT_EQ(Read(kQueue), Entry("two\r\n"));
  std::vector<std::string> beside = FilesIn("C:\\q");
  ASSERT_EQ(beside.size(), 2u);
  EXPECT_TRUE(beside[1].starts_with("a.POF.late-")) << beside[1];

  held->Write("ee\r\n");
  held.reset();
  Put("four");
  RemoveTop();                             // takes "two"
  const std::string queue = Read(kQueue);  // (the clock moved on while the removal waited)
  EXPECT_TRUE(queue.starts_with("--- Entry by VMR Default on ")) << queue;
  EXPECT_TRUE(queue.ends_with("\r\nfour\r\n--- late\r\nthree\r\n")) << queue;
  EXPECT_EQ(FilesIn("C:\\q"), std::vector<std::string>{"a.POF"});
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
}

// A shell's >> writes an entry's header and its line apart. Its writer started a new queue while
// the old one stood aside, and had written only the header when the removal took that queue in:
// the header waits for its line, and an entry written into the queue meanwhile stays whole in
// front of it.
TEST_F(LateEntriesTest, AHeaderWrittenApartFromItsLineIntoANewQueueStaysWithIt) {
  std::unique_ptr<tovik::testing::PlainAppender> shell;
  bool started = false;
  int renames_to_queue = 0;
  p.fs.before = [&](const std::string& op, const std::string& path, const std::string& to) {
    if (op == "OtherWriters" && !started) {
      started = true;
      shell = Appender();  // the queue stands aside: this starts a new one
      shell->Write("--- shell\r\n");
    }
    if (op == "Rename" && to == kQueue) ++renames_to_queue;
    if (op == "OtherWriters" && shell && renames_to_queue == 2 && path != kQueue) {
      // The remainder is in: another program appends a whole entry, then the shell its line.
      Appender()->Write("--- other\r\nsix\r\n");
      shell->Write("five\r\n");
      shell.reset();
    }
  };
  RemoveTop();
  p.fs.before = nullptr;
  EXPECT_EQ(Read(kQueue), Entry("two\r\n") + "--- other\r\nsix\r\n--- shell\r\nfive\r\n");
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
  EXPECT_EQ(FilesIn("C:\\q"), std::vector<std::string>{"a.POF"});
}

// On a shared folder an entry that another computer is appending can be seen half-way by a
// reader, even to the end of its header line: the top entry, when it is the last of the queue,
// is read again once the file stands still. Before, the reader handed out an empty entry.
TEST_F(InterfaceTest, OnASharedFolderATopEntrySeenHalfWayIsReadWhole) {
  p.fs.shared = true;
  const std::string host = p.real_fs.HostPath(kQueue);
  std::filesystem::create_directories(std::filesystem::path(host).parent_path());
  auto other = std::make_unique<tovik::testing::PlainAppender>(host);
  other->Write("--- Entry by another computer\r\n");
  p.clock.on_sleep = [&](double) {
    if (other) other->Write("hello\r\n");
    other.reset();
  };
  std::string name = kQueue;
  EXPECT_EQ(files.ReadEntry(name), "hello\r\n");
  // A queue that stands still is read once, with no pause.
  const double slept = p.clock.slept();
  EXPECT_EQ(files.ReadEntry(name), "hello\r\n");
  EXPECT_LE(p.clock.slept() - slept, platform::kStillnessPause);
}

}  // namespace
}  // namespace qen::interface_files::tests
