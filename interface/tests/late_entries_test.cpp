// Writers that take no lock beside a removal: a program that opened the queue before it was
// moved aside and writes its entry only after the removal read it, one that holds the queue
// open for long. Each plays another program with a plain stdio opening of the real file, so the
// system's own answer says who still writes.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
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

// A program stopped while it takes in late entries: they go into the queue by an append, and the
// late file's count says afterwards that they did. Stopped between the two, the next removal took
// them in again, and a reader got them twice (with a writer that held the moved queue past the
// removal's wait, every entry it had not seen whole: the rest of the queue). Now the late file
// names, for that moment, where its lines go, and the next program's recovery asks the queue.
// Each case stops a removal ahead of each of its file operations in turn (as a kill would:
// nothing after it runs), until one runs to its end; after each stop a fresh program reads and
// removes every entry: "two" and the late one come once each, and "one" (back in the queue when
// the stop came before the rest was in its place) at most once, in the queue's order.
struct Stopped {};

struct LateCase {
  const char* what;
  bool left_late_file;  // a late file of an earlier removal stands beside the queue
  bool held_writer;     // a writer holds the queue as it moves, and writes once the rest is in
  // The queue named by a network path that leads to this computer's own disk (C:\q served as
  // the share \\server\fam).
  bool on_share = false;
};

void PrintTo(const LateCase& c, std::ostream* os) { *os << c.what; }

class StoppedRemovalTest : public ::testing::TestWithParam<LateCase> {
 protected:
  static constexpr const char* kLate = "--- late\r\nthree\r\n";

  static std::string Queue() {
    return GetParam().on_share ? std::string(tovik::testing::kServedShare) + "\\a.POF" : kQueue;
  }

  // One removal, stopped ahead of its stop_at-th file operation; false when it ran to its end.
  static bool RemoveStoppedAt(tovik::testing::TestPlatform& run, int stop_at) {
    const LateCase& c = GetParam();
    FakeLocalId id;
    databank::Databank data{run.fs, run.clock, run.env};
    InterfaceFiles files{data, run.fs, run.clock, run.env};
    files.SetLocalIdSource(&id);
    std::string name = Queue();
    files.WriteEntry(name, "one");
    files.WriteEntry(name, "two");
    if (c.left_late_file) run.prefix.Write("C:\\q\\a.POF.late-0-0badf00d", kLate);
    std::unique_ptr<tovik::testing::PlainAppender> held;
    bool moved_in = false;
    bool wrote = !c.held_writer;
    int ops = 0;
    run.fs.before = [&](const std::string& op, const std::string& path, const std::string& to) {
      if (!wrote && op == "Rename" && path == Queue() && !held) {
        held = std::make_unique<tovik::testing::PlainAppender>(run.real_fs.HostPath(kQueue));
      }
      if (op == "Rename" && to == Queue()) moved_in = true;
      if (op == "OtherWriters" && held && moved_in) {
        held->Write(kLate);
        held.reset();
        wrote = true;
      }
      // (Not ahead of each question of the wait for writers: it asks every millisecond.)
      if (op != "OtherWriters" && ++ops == stop_at) throw Stopped{};
    };
    bool stopped = false;
    try {
      files.DeleteTopEntry(name);
    } catch (const Stopped&) {
      stopped = true;
    }
    run.fs.before = nullptr;
    // Stopped before the writer wrote: it writes now, into whatever it holds.
    if (!wrote) {
      if (!held) {
        held = std::make_unique<tovik::testing::PlainAppender>(run.real_fs.HostPath(kQueue));
      }
      held->Write(kLate);
    }
    return stopped;
  }

  // A program started afterwards reads and removes every entry; their texts.
  static std::vector<std::string> NextProgramTakesAll(tovik::testing::TestPlatform& run) {
    FakeLocalId id;
    databank::Databank data{run.fs, run.clock, run.env};
    InterfaceFiles files{data, run.fs, run.clock, run.env};
    files.SetLocalIdSource(&id);
    std::vector<std::string> texts;
    for (int i = 0; i < 10; ++i) {
      std::string name = Queue();
      const std::string text = files.ReadEntry(name);
      if (text.empty()) break;
      texts.push_back(text);
      files.DeleteTopEntry(name);
    }
    return texts;
  }
};

TEST_P(StoppedRemovalTest, EachEntryComesOnceWhereverTheRemovalStopped) {
  bool stopped = true;
  for (int stop_at = 1; stopped; ++stop_at) {
    SCOPED_TRACE("stopped ahead of file operation " + std::to_string(stop_at));
    tovik::testing::TestPlatform run;
    run.prefix.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\n");
    run.real_fs.CreateDirectories("C:\\TEMP");
    run.real_fs.CreateDirectories("C:\\q");
    if (GetParam().held_writer && !tovik::testing::HeldFileMoves(run.real_fs, "C:\\q")) {
      GTEST_SKIP() << "a file held by a writer does not move here";
    }
    if (GetParam().on_share && !tovik::testing::ServeAsShare(run, "C:\\q")) {
      GTEST_SKIP() << "a network path is no folder of this computer here";
    }
    stopped = RemoveStoppedAt(run, stop_at);
    const std::vector<std::string> texts = NextProgramTakesAll(run);
    std::vector<std::string> want = {"two\r\n", "three\r\n"};
    if (!texts.empty() && texts.front() == "one\r\n") want.insert(want.begin(), "one\r\n");
    ASSERT_EQ(texts, want);
    std::vector<std::string> left = FilesIn(run, "C:\\q");
    if (GetParam().on_share) {
      // A shared folder keeps late files for their quiet time: each counted as taken whole.
      std::erase_if(left, [&](const std::string& name) {
        return tovik::testing::IsLateFileTakenWhole(run, "C:\\q", "a.POF", name);
      });
    }
    ASSERT_EQ(left, std::vector<std::string>{"a.POF"});
    ASSERT_EQ(FilesIn(run, "C:\\TEMP"), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoppedRemovalTest,
    ::testing::Values(LateCase{"ALateFileLeftBesideTheQueue", true, false},
                      LateCase{"AWriterThatHeldTheMovedQueue", false, true},
                      LateCase{"ALateFileBesideAQueueOnAShareOfThisComputer", true, false, true}),
    [](const ::testing::TestParamInfo<LateCase>& info) { return std::string(info.param.what); });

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
