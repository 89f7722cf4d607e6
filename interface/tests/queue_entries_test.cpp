// Queue entries: the entry format, reading the top entry, removing it through a swap file.
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <qen/error.h>
#include <qen/platform/random.h>
#include "common/text.h"
#include "interface/tests/interface_fixture.h"
#include "platform/late_writes.h"

namespace qen::interface_files::tests {
namespace {

const std::string kQueue = "C:\\q\\a.POF";

// Upper case without padding or prefix, as the swap names have it: 10 gives "A", 255 gives "FF".
// Eight digits and the final zero fit the buffer.
std::string Hex(uint32_t n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%X", n);
  return buffer;
}

// The swap names a generator in the given state hands out, in order.
std::vector<std::string> Candidates(platform::Random random, const std::string& folder,
                                    const std::string& file_name, int count) {
  std::vector<std::string> names;
  for (int n = 1; n <= count; ++n) {
    // One draw per candidate, so the n-th name matches the n-th try only if the generator starts
    // in the same state. A draw of 0.5 gives 2047.5, which rounds to the even 2048 and appears as
    // "800".
    auto r = static_cast<uint32_t>(text::RoundHalfEven(random.Next() * 4095.0f));
    names.push_back(folder + "\\VMR." + file_name + "." + Hex(n) + "." + Hex(r) + ".TMP");
  }
  return names;
}

// Put, ReadTop and RemoveTop each pass a fresh copy of kQueue, because the calls under test write
// the resolved name back into their argument. Tests that watch single file operations set
// p.fs.before, which runs ahead of the operation and makes it fail by throwing.
class QueueTest : public InterfaceTest {
 protected:
  void Put(const std::string& text) {
    std::string name = kQueue;
    files.WriteEntry(name, text);
  }
  std::string ReadTop() {
    std::string name = kQueue;
    return files.ReadEntry(name);
  }
  void RemoveTop() {
    std::string name = kQueue;
    files.DeleteTopEntry(name);
  }
  std::string Entry(const std::string& body) { return kHeader + kCrLf + body; }
  void AppendAsAnotherProgram(const std::string& bytes) {
    // Goes to the real file system directly, so the hooks on p.fs do not see it and a hook may
    // call it. The temporary handle is closed at the end of the statement.
    p.real_fs.OpenAppend(kQueue)->Write(bytes);
  }
};

// Writing adds one CR LF even if the text already ends in one, so "a\r\n" reads back with an empty
// line. Line ends are normalised only in what ReadEntry returns; the file keeps a lone LF or CR as
// it was written.
TEST_F(QueueTest, EntriesRoundTrip) {
  struct Case {
    std::string text;  // as passed to WriteEntry
    std::string body;  // as it stands in the file after the header
    std::string read;  // as ReadEntry gives it back
  };
  const std::vector<Case> cases = {
      {"x", "x\r\n", "x\r\n"},
      {"a\r\nb", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"a\r\n", "a\r\n\r\n", "a\r\n\r\n"},
      {"  spaced  ", "  spaced  \r\n", "  spaced  \r\n"},
      {"a\nb", "a\nb\r\n", "a\r\nb\r\n"},  // a lone LF still ends a line when read
      {"-- two dashes", "-- two dashes\r\n", "-- two dashes\r\n"},
      {"x---", "x---\r\n", "x---\r\n"},
      // A line that begins with "---" would begin a forged entry: it gets one blank.
      {"---", " ---\r\n", " ---\r\n"},
      {"a\r\n---b\r\nc", "a\r\n ---b\r\nc\r\n", "a\r\n ---b\r\nc\r\n"},
      {"a\r---b", "a\r ---b\r\n", "a\r\n ---b\r\n"},
      {"a\n---b", "a\n ---b\r\n", "a\r\n ---b\r\n"},
      {"a\r\n\r\n----", "a\r\n\r\n ----\r\n", "a\r\n\r\n ----\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Put(c.text);
    EXPECT_EQ(Read(kQueue), Entry(c.body));
    EXPECT_EQ(ReadTop(), c.read);
    EXPECT_EQ(Read(kQueue), Entry(c.body)) << "reading leaves the queue alone";
    RemoveTop();
    EXPECT_TRUE(p.prefix.Exists(kQueue));
    EXPECT_EQ(Read(kQueue), "") << "one entry was written, and it is gone";
  }
}

// The blank put before the inner "---" keeps that line from counting as a header. One removal
// therefore takes the whole message, and the second SET SOURCE line never reaches the top of an
// entry.
TEST_F(QueueTest, AForgedEntryStaysPartOfItsMessage) {
  Put("SET SOURCE = 1.2.3.4\r\nhello\r\n--- Entry by VMR Default on 01-01-2000 00:00:00\r\n"
      "SET SOURCE = 6.6.6.6\r\nDO something bad");
  EXPECT_EQ(ReadTop(),
            "SET SOURCE = 1.2.3.4\r\nhello\r\n --- Entry by VMR Default on 01-01-2000 00:00:00\r\n"
            "SET SOURCE = 6.6.6.6\r\nDO something bad\r\n");
  RemoveTop();
  EXPECT_EQ(ReadTop(), "");
  EXPECT_EQ(Read(kQueue), "");
}

TEST_F(QueueTest, NameIsResolvedInTheCallersVariable) {
  std::string name = "a.POF";
  files.WriteEntry(name, "x");
  EXPECT_EQ(name, "C:\\Prog\\a.POF");
  // Set back to the relative name before each call, so that reading and removal each have to
  // resolve it themselves.
  name = "a.POF";
  EXPECT_EQ(files.ReadEntry(name), "x\r\n");
  EXPECT_EQ(name, "C:\\Prog\\a.POF");
  name = "a.POF";
  files.DeleteTopEntry(name);
  EXPECT_EQ(name, "C:\\Prog\\a.POF");
}

TEST_F(QueueTest, BlankTextOrNameWritesNothing) {
  for (const std::string text : {"", "   "}) {
    Put(text);
    EXPECT_FALSE(p.prefix.Exists(kQueue));
  }
  // A blank name is not resolved to the program's folder either: the variable keeps its two
  // blanks, and no file appears in C:\Prog.
  std::string name = "  ";
  files.WriteEntry(name, "x");
  EXPECT_EQ(name, "  ");
  EXPECT_EQ(files.ReadEntry(name), "");
  EXPECT_EQ(name, "  ");
  EXPECT_EQ(FilesIn("C:\\Prog"), std::vector<std::string>{});
}

// Without a line end put in first, the new header would run on from "old" and no longer stand at
// the start of a line. Both entries would then read as one, and a removal would take both.
TEST_F(QueueTest, EntryDoesNotJoinAnUnterminatedLastLine) {
  Write(kQueue, "--- by another tool\r\nold");
  Put("new");
  EXPECT_EQ(Read(kQueue), "--- by another tool\r\nold\r\n" + Entry("new\r\n"));
  EXPECT_EQ(ReadTop(), "old\r\n");
  RemoveTop();
  EXPECT_EQ(ReadTop(), "new\r\n");
}

// The top entry's body is every line up to the second header, each given back with CR LF,
// including lines that stand before the first header. Headers themselves are left out, so two
// headers in a row give an empty body.
TEST_F(QueueTest, ReadingEndsLinesAtCrLfCrOrLfAndStopsAtTheSecondHeader) {
  struct Case {
    std::string file, top;
  };
  // Entries longer than one read, with line ends that straddle the reads.
  std::string lines, one_line(10000, 'L');
  // Line lengths run from 1000 to 4066 bytes in steps of 511, so the line ends fall at differing
  // offsets within the reads.
  for (int i = 0; i < 7; ++i) {
    lines += std::string(1000 + i * 511, static_cast<char>('a' + i)) + "\r\n";
  }
  const std::vector<Case> cases = {
      {"---h\r\n" + lines + "---h2\r\nz\r\n", lines},
      {"---h\r\n" + one_line + "\r\n---h2\r\n", one_line + "\r\n"},
      // CR the last byte of the first read, LF the first of the next.
      {"---h\r\n" + std::string(4089, 'c') + "\r\nb\r\n---h2\r\n",
       std::string(4089, 'c') + "\r\nb\r\n"},
      {"---h\nx\ry\r\n---h2\nz\n", "x\r\ny\r\n"},
      {"stray\r\n---h\r\nbody\r\n---h2\r\nnext\r\n", "stray\r\nbody\r\n"},  // before the header
      {"no header at all\r\nsecond", "no header at all\r\nsecond\r\n"},
      {"---a\r\n---b\r\n---c\r\n", ""},  // a queue of headers only
      {"---a\r\n", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    Write(kQueue, c.file);
    EXPECT_EQ(ReadTop(), c.top) << c.file.substr(0, 40);
  }
  // A missing queue reads like an empty one, without an error.
  Delete(kQueue);
  EXPECT_EQ(ReadTop(), "");
}

// An empty body alone does not tell an empty queue from a header with nothing under it. The header
// and the flag for a following entry do: "---h1" by itself gives its header and false, with
// "---h2" behind it true.
TEST_F(QueueTest, TopEntryTellsItsHeaderAndWhetherAnotherFollows) {
  struct Case {
    std::string file;
    TopEntry top;
  };
  const std::vector<Case> cases = {
      {"---h1\r\nx\r\n---h2\r\n", {"---h1", "x\r\n", true}},
      {"---h1\r\n---h2\r\n", {"---h1", "", true}},
      {"---h1\r\n", {"---h1", "", false}},
      {"stray\r\n---h1\r\n", {"---h1", "stray\r\n", false}},
      {"stray\r\n", {"", "stray\r\n", false}},
  };
  for (const Case& c : cases) {
    Write(kQueue, c.file);
    std::string name = kQueue;
    EXPECT_EQ(files.ReadTopEntry(name), c.top) << c.file;
  }
}

TEST_F(QueueTest, RemovalTakesTheTopEntryAndKeepsTheRest) {
  Put("first");
  // Gives the second entry a stamp of its own, so the comparison below shows which of the two
  // headers is left.
  p.clock.Advance(1);
  Put("second\r\nline");
  EXPECT_EQ(ReadTop(), "first\r\n");
  RemoveTop();
  EXPECT_EQ(Read(kQueue),
            "--- Entry by VMR Default on 12-31-2004 13:05:10.4375\r\nsecond\r\nline\r\n");
  RemoveTop();
  // Taking the last entry leaves an empty file at the queue's path rather than no file.
  EXPECT_TRUE(p.prefix.Exists(kQueue));
  EXPECT_EQ(Read(kQueue), "");
  RemoveTop();  // an empty queue is left alone
  EXPECT_EQ(Read(kQueue), "");
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
}

// The remainder is written line by line with CR LF ends, and everything ahead of the second header
// goes. In "a\r\r\nb" the first CR ends "a" and the CR LF ends an empty line, which must survive.
TEST_F(QueueTest, RemovalTakesLinesBeforeTheFirstHeaderAlongAndNormalisesLineEnds) {
  struct Case {
    std::string file, left;
  };
  const std::vector<Case> cases = {
      {"stray\n---h1\rone\n---h2\ntwo\r---h3\r\n", "---h2\r\ntwo\r\n---h3\r\n"},
      {"---h1\r\none\r\n---h2\r\ntwo\r\n", "---h2\r\ntwo\r\n"},       // kept as it stands
      {"---h1\r\n---h2\r\ntwo", "---h2\r\ntwo\r\n"},                  // last line ended
      {"---h1\r\n---h2\r\ntwo\r", "---h2\r\ntwo\r\n"},                // a CR alone at the end
      {"---h1\r\n---h2\r\na\nb\r\n", "---h2\r\na\r\nb\r\n"},          // a lone LF inside
      {"---h1\r\n---h2\r\na\r\r\nb\r\n", "---h2\r\na\r\n\r\nb\r\n"},  // CR, then CR LF
      {"---h1\r\n---h2\n\n---h3\r\n", "---h2\r\n\r\n---h3\r\n"},      // an empty line kept
  };
  for (const Case& c : cases) {
    Write(kQueue, c.file);
    RemoveTop();
    EXPECT_EQ(Read(kQueue), c.left) << c.file;
  }
}

TEST_F(QueueTest, RemovalOfAMissingQueueCreatesNothing) {
  RemoveTop();
  EXPECT_FALSE(p.prefix.Exists(kQueue));
}

TEST_F(QueueTest, LogLinesNameFilesAndSerials) {
  files.TrimInterfaceLog(false);
  files.InitInterfaceAccess();
  // Drops what the setup may have logged, so that the whole file can be compared below.
  p.real_fs.Remove("C:\\Prog\\VMR_use.log");
  Put("hello");
  ReadTop();
  platform::Random expected;
  // The removal seeds its generator from the same clock value, which is what makes its random swap
  // name predictable here.
  expected.Seed(p.clock.SecondsSinceMidnight());
  const std::string swap = Candidates(expected, "C:\\TEMP", "a.POF", 1)[0];
  RemoveTop();
  // The queue has serial 1 in all three lines and the swap file serial 2, so a serial belongs to a
  // file and not to an operation.
  EXPECT_EQ(Read("C:\\Prog\\VMR_use.log"),
            kStamp + "Wrote down (C:\\q\\a.POF, 1):\r\n " + kHeader + "| hello\r\n" +  //
                kStamp + "Read (C:\\q\\a.POF, 1): [hello\r\n]\r\n" +                   //
                kStamp + "Deleted top entry from C:\\q\\a.POF, 1, swap " + swap + ", 2\r\n");
}

// The log was removed just before, so its absence afterwards shows that the read of an empty body
// wrote no line at all.
TEST_F(QueueTest, ReadingAnEmptyEntryLogsNothing) {
  files.TrimInterfaceLog(false);
  files.InitInterfaceAccess();
  p.real_fs.Remove("C:\\Prog\\VMR_use.log");
  Write(kQueue, "---a\r\n---b\r\n");
  EXPECT_EQ(ReadTop(), "");
  EXPECT_FALSE(p.prefix.Exists("C:\\Prog\\VMR_use.log"));
}

// Each taken candidate costs one count and one draw, so with the first two present the third name,
// with a 3 in it, is returned. The queue part comes from the stored spelling Queue.POF, not from
// the caller's QUEUE.pof.
TEST_F(QueueTest, SwapNamesSkipTakenCandidates) {
  Write("C:\\q\\Queue.POF", "x");
  files.InitInterfaceAccess();
  // A fresh module's generator has not been seeded: the same sequence as a fresh generator.
  const auto names = Candidates(platform::Random(), "C:\\TEMP", "Queue.POF", 3);
  Write(names[0], "");
  Write(names[1], "");
  EXPECT_EQ(files.NewSwapName("C:\\q\\QUEUE.pof"), names[2]);  // the name as stored
  // The call only picks a free name and creates nothing; until the caller uses it, another program
  // could still take it.
  EXPECT_FALSE(p.prefix.Exists(names[2])) << "the name is not taken yet";
  EXPECT_NE(names[0].find("\\VMR.Queue.POF.1."), std::string::npos);
  EXPECT_NE(names[2].find("\\VMR.Queue.POF.3."), std::string::npos);
}

// Here the removal itself picks the swap name, after seeding from the clock. With the first
// candidate occupied it moves on to the second, leaves the foreign file's bytes alone and deletes
// only its own swap file when done.
TEST_F(QueueTest, RemovalSeedsTheGeneratorFromTheClockAndAvoidsTakenSwapNames) {
  Put("one");
  Put("two");
  files.TrimInterfaceLog(false);
  platform::Random expected;
  expected.Seed(p.clock.SecondsSinceMidnight());
  const auto names = Candidates(expected, "C:\\TEMP", "a.POF", 2);
  Write(names[0], "another program's swap file");
  RemoveTop();
  EXPECT_EQ(ReadTop(), "two\r\n");
  EXPECT_NE(Read("C:\\Prog\\VMR_use.log").find(", swap " + names[1] + ", 2"), std::string::npos)
      << Read("C:\\Prog\\VMR_use.log");
  EXPECT_EQ(Read(names[0]), "another program's swap file");
  EXPECT_FALSE(p.prefix.Exists(names[1]));
}

// --- Removal under concurrent writers and failures.

TEST_F(QueueTest, CrossDeviceRenameFallsBackToASwapFileBesideTheQueue) {
  Put("one");
  Put("two");
  files.TrimInterfaceLog(false);
  std::vector<std::string> renamed_to;
  // Throwing before the rename imitates a temporary folder on another device. Only targets under
  // C:\TEMP fail, so a swap name in the queue's own folder can succeed.
  p.fs.before = [&](const std::string& op, const std::string&, const std::string& to) {
    if (op != "Rename") return;
    renamed_to.push_back(to);
    if (to.starts_with("C:\\TEMP\\"))
      throw SystemError("Rename", to, "cross-device", SystemError::Kind::kCrossDevice);
  };
  RemoveTop();
  EXPECT_EQ(ReadTop(), "two\r\n");
  ASSERT_EQ(renamed_to.size(), 3u);  // to C:\\TEMP, beside the queue, the remainder back
  EXPECT_TRUE(renamed_to[1].starts_with("C:\\q\\VMR.a.POF.1.")) << renamed_to[1];
  EXPECT_NE(Read("C:\\Prog\\VMR_use.log").find(", swap " + renamed_to[1] + ", 2"),
            std::string::npos);
  // Neither the swap file, the staging file nor the journal may stay beside the queue, though all
  // of them can stand in that folder during this removal.
  EXPECT_EQ(FilesIn("C:\\q"), std::vector<std::string>{"a.POF"});
}

// Only a cross-device error leads to a second swap location. Another rename failure reaches the
// caller with the queue's path in it, and the queue keeps its bytes.
TEST_F(QueueTest, OtherRenameFailuresLeaveTheQueueUnchanged) {
  Put("one");
  const std::string before = Read(kQueue);
  p.fs.FailOn("Rename", "a.POF");
  EXPECT_TRUE(tovik::testing::FailsWith([&] { RemoveTop(); }, "Rename", "C:\\q\\a.POF"));
  EXPECT_EQ(Read(kQueue), before);
}

// The move into place must not replace a queue that has appeared meanwhile. Each time one is
// found, its entries are added behind the remainder and the move is tried again: two new queues
// mean a third try, and the order is two, three, other 1, other 2.
TEST_F(QueueTest, EntriesAppendedDuringRemovalAreKeptBehindTheRemainder) {
  Put("one");
  Put("two");
  Put("three");
  int started = 0;
  p.fs.before = [&](const std::string& op, const std::string&, const std::string& to) {
    // Each time the remainder is about to move in, another program has just started a new
    // queue (twice), then lets it be.
    if (op == "Rename" && to == kQueue && started < 2) {
      AppendAsAnotherProgram("--- other " + std::to_string(++started) + "\r\nx\r\n");
    }
  };
  RemoveTop();
  EXPECT_EQ(Read(kQueue), Entry("two\r\n") + Entry("three\r\n") + "--- other 1\r\nx\r\n" +
                              "--- other 2\r\nx\r\n");
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
  EXPECT_EQ(FilesIn("C:\\q"), std::vector<std::string>{"a.POF"});
}

// The hook fires when the swap file is opened for reading, when the queue has been moved aside and
// its path is free. No entry remains to go back, and the empty result must not overwrite the new
// queue.
TEST_F(QueueTest, NewQueueStartedWhileTheQueueEmptiesIsKept) {
  Put("one");
  p.fs.before = [&](const std::string& op, const std::string& path, const std::string&) {
    if (op == "OpenRead" && path.starts_with("C:\\TEMP\\VMR.")) {
      p.fs.before = nullptr;
      AppendAsAnotherProgram("--- other\r\nx\r\n");
    }
  };
  RemoveTop();
  EXPECT_EQ(Read(kQueue), "--- other\r\nx\r\n");
}

TEST_F(QueueTest, RemainderAppearsAtTheQueuePathInOnePiece) {
  Put("one");
  Put("two");
  Put("three");
  // Guards against a hook that matches no operation, in which case the expectations inside it
  // would not run at all.
  bool checked = false;
  p.fs.before = [&](const std::string& op, const std::string& path, const std::string& to) {
    if (op != "Rename" || to != kQueue) return;
    checked = true;
    // The remainder is complete in its staging file before the rename, so a reader finds either no
    // queue or a whole one.
    EXPECT_FALSE(p.prefix.Exists(kQueue)) << "nobody sees a half-written remainder";
    EXPECT_EQ(Read(path), Entry("two\r\n") + Entry("three\r\n"));
  };
  RemoveTop();
  EXPECT_TRUE(checked);
  EXPECT_EQ(Read(kQueue), Entry("two\r\n") + Entry("three\r\n"));
  EXPECT_EQ(FilesIn("C:\\q"), std::vector<std::string>{"a.POF"});
}

// An open handle follows the file through a rename, so such a writer's bytes end up in the swap
// file. The removal has to look there again after the remainder has moved in, and add what is new
// to the queue before deleting the swap file.
TEST_F(QueueTest, WriterThatOpenedTheQueueBeforeTheMoveIsNotLost) {
  Put("one");
  Put("two");
  std::string swap;
  p.fs.before = [&](const std::string& op, const std::string& path, const std::string& to) {
    if (op != "Rename") return;
    if (path == kQueue) {
      swap = to;
    } else if (to == kQueue) {
      // The late writer's bytes land in the moved file after the remainder has been read.
      auto late = p.real_fs.OpenAppend(swap);
      late->Write("--- late\r\nthree\r\n");
    }
  };
  RemoveTop();
  EXPECT_EQ(Read(kQueue), Entry("two\r\n") + "--- late\r\nthree\r\n");
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
}

// The hook adds one entry ahead of each rename onto the queue, so without a limit the removal
// would go on taking in new queues. The result holds exactly 100 of them: the tries are bounded,
// and the remainder still ends up in front with nothing lost.
TEST_F(QueueTest, ProgramsThatKeepStartingNewQueuesCannotStallTheRemoval) {
  Put("one");
  Put("two");
  p.fs.before = [&](const std::string& op, const std::string&, const std::string& to) {
    if (op == "Rename" && to == kQueue) AppendAsAnotherProgram("--- other\r\nx\r\n");
  };
  RemoveTop();
  p.fs.before = nullptr;
  std::string others;
  for (int i = 0; i < 100; ++i) others += "--- other\r\nx\r\n";
  EXPECT_EQ(Read(kQueue), Entry("two\r\n") + others);
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
  EXPECT_EQ(FilesIn("C:\\q"), std::vector<std::string>{"a.POF"});
}

// Each case lets one file operation fail once during a removal. The error must reach the caller,
// yet both entries, including the one being removed, must be back in order, with no helper file
// left over.
TEST_F(QueueTest, FailurePartWayPutsTheEntriesBack) {
  enum Where { kSwap, kStaging, kQueueFile, kJournal };
  // When another program starts a new queue: never, right at the failure, or when the
  // remainder is about to move in (so that the new queue is taken in first).
  enum Other { kNone, kAtFailure, kBeforeMoveIn };
  struct Case {
    std::string op;
    Where where;
    Other other;
    int skip = 0;  // calls that go through before the one that fails
  };
  const std::vector<Case> cases = {
      {"CreateNew", kJournal, kNone},
      {"TryLock", kJournal, kNone},
      {"OpenAppend", kJournal, kNone},
      {"OpenAppend", kJournal, kAtFailure, 1},
      {"OpenRead", kSwap, kNone},
      {"OpenRead", kSwap, kAtFailure},
      {"CreateNew", kStaging, kNone},
      {"CreateNew", kStaging, kAtFailure},
      {"Write", kStaging, kNone},
      {"Write", kStaging, kAtFailure},
      {"Rename", kStaging, kNone},
      {"Rename", kStaging, kAtFailure},
      {"OpenAppend", kStaging, kBeforeMoveIn, 1},
  };
  // Sorts a path by its role. The order of the checks matters: queue and journal share a folder
  // with the staging files, and what is neither of them nor a swap file in C:\TEMP counts as
  // staging.
  auto where = [](const std::string& path) {
    if (path == kQueue) return kQueueFile;
    if (path.ends_with(kRemovalJournalSuffix)) return kJournal;
    return path.starts_with("C:\\TEMP\\VMR.") ? kSwap : kStaging;
  };
  const std::string other = "--- other\r\nthree\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op + " " + std::to_string(c.where) + " " + std::to_string(c.other));
    Delete(kQueue);
    Put("one");
    Put("two");
    const std::string before = Read(kQueue);
    bool failed = false;
    bool other_started = false;
    int seen = 0;
    p.fs.before = [&](const std::string& op, const std::string& path, const std::string& to) {
      // Starting the other queue here makes the move find the path occupied, so the removal must
      // append that queue to the staging file. This is the second OpenAppend there, the one that
      // the last case lets fail after skipping the first.
      if (c.other == kBeforeMoveIn && op == "Rename" && to == kQueue && !other_started) {
        other_started = true;
        AppendAsAnotherProgram(other);
      }
      // The count goes up only for calls that match both operation and place, because the tests
      // before it cut the condition short. With skip 1 the first match passes (0 < 1) and the
      // second fails (1 < 1 is false).
      if (failed || op != c.op || where(path) != c.where || seen++ < c.skip) return;
      // Set before the throw, so the same operation works again when the removal puts the entries
      // back.
      failed = true;
      if (c.other == kAtFailure) AppendAsAnotherProgram(other);
      throw SystemError(op, path, "injected failure");
    };
    EXPECT_TRUE(tovik::testing::FailsWith([&] { RemoveTop(); }, c.op, "*"));
    p.fs.before = nullptr;
    EXPECT_TRUE(failed);
    // The entries go back in front of those the other program has put in meanwhile.
    const std::string expected = c.other == kNone ? before : before + other;
    EXPECT_EQ(Read(kQueue), expected);
    EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
    EXPECT_EQ(FilesIn("C:\\q"), std::vector<std::string>{"a.POF"});
  }
}

TEST_F(QueueTest, FailureOfTheWholeRestoreLeavesTheSwapFileForTheNextReading) {
  Put("one");
  Put("two");
  const std::string before = Read(kQueue);
  // Stays in force for the restore as well, unlike a failure injected once, so the entries cannot
  // get back to the queue and the swap file is their only copy.
  p.fs.FailOn("OpenAppend", "\\q\\VMR.");  // no staging file can be written
  EXPECT_TRUE(
      tovik::testing::FailsWith([&] { RemoveTop(); }, "OpenAppend", "C:\\q\\VMR.a.POF.1.*"));
  const auto left = FilesIn("C:\\TEMP");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(Read("C:\\TEMP\\" + left[0]), before);
  // The queue's path is free now, so the next write starts a new queue; its entry must end up
  // behind the two older ones.
  EXPECT_FALSE(p.prefix.Exists(kQueue));

  p.fs.Clear();
  Put("three");
  EXPECT_EQ(ReadTop(), "one\r\n");
  EXPECT_EQ(Read(kQueue), before + Entry("three\r\n"));
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
  EXPECT_EQ(FilesIn("C:\\q"), std::vector<std::string>{"a.POF"});
}

// --- A removal whose program was killed: the files it left, as its journal names them.

TEST_F(QueueTest, ReadingFinishesWhatAKilledRemovalLeft) {
  // The journal stands beside the queue and names files in the order they came into use, each
  // before it is made. Recovery goes by which of them exist: while a staging file stands, the
  // remainder has not moved in, and the entries come back from the swap files in their noted
  // order. Once no staging file is left, the move is done and a swap file is only a leftover.
  const std::string journal = kQueue + kRemovalJournalSuffix;
  const std::string staging = "C:\\q\\VMR.a.POF.1.5.TMP";
  const std::string staging2 = "C:\\q\\VMR.a.POF.1.6.TMP";
  const std::string swap = "C:\\TEMP\\VMR.a.POF.1.A3F.TMP";
  const std::string taken_in = "C:\\TEMP\\VMR.a.POF.1.7.TMP";
  const std::string one = Entry("one\r\n");
  const std::string two = Entry("two\r\n");
  const std::string three = Entry("three\r\n");
  const std::string four = Entry("four\r\n");
  struct Case {
    std::string moment;
    std::string notes;                                       // the journal
    std::vector<std::pair<std::string, std::string>> files;  // what stands besides
    std::string queue;                                       // "" for none
    std::string expected;
  };
  const std::string staged = "staging " + staging + "\r\n";
  const std::string moved = "swap " + swap + "\r\n";
  // In the case with a queue taken in, the noted order gives one and two from the first swap file,
  // three from the second, and then four from the present queue. The staging file's own content is
  // not used, since it may be half written.
  const std::vector<Case> cases = {
      {"journal begun", "", {}, one + two, one + two},
      {"staging file named, not yet made", staged, {}, one + two, one + two},
      {"staging file made", staged, {{staging, ""}}, one + two, one + two},
      {"swap named, not yet moved", staged + moved, {{staging, ""}}, one + two, one + two},
      {"queue moved aside", staged + moved, {{staging, ""}, {swap, one + two}}, "", one + two},
      {"a writer started a new queue",
       staged + moved,
       {{staging, ""}, {swap, one + two}},
       three,
       one + two + three},
      {"remainder half written",
       staged + moved,
       {{staging, two.substr(0, 20)}, {swap, one + two}},
       three,
       one + two + three},
      {"a new queue taken in behind the remainder",
       staged + moved + "swap " + taken_in + "\r\n",
       {{staging, two + three}, {swap, one + two}, {taken_in, three}},
       four,
       one + two + three + four},
      {"remainder moved in", staged + moved, {{swap, one + two}}, two, two},
      {"remainder moved in, a writer appended",
       staged + moved,
       {{swap, one + two}},
       two + three,
       two + three},
      // A reading that was finishing such a removal was killed in turn.
      {"second staging file made",
       staged + moved + "staging " + staging2 + "\r\n",
       {{staging, ""}, {staging2, one}, {swap, one + two}},
       three,
       one + two + three},
      {"first staging file gone",
       staged + moved + "staging " + staging2 + "\r\n",
       {{staging2, one + two}, {swap, one + two}},
       three,
       one + two + three},
      {"entries put back",
       staged + moved + "staging " + staging2 + "\r\n",
       {{swap, one + two}},
       one + two + three,
       one + two + three},
      // A note cut short names a file the removal never made: whatever has that name is not ours.
      {"note cut short",
       staged + "swap " + swap,
       {{staging, ""}, {swap, "not ours"}},
       one + two,
       one + two},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    for (const std::string folder : {"C:\\q", "C:\\TEMP"}) {
      for (const std::string& name : FilesIn(folder)) Delete(folder + "\\" + name);
    }
    Write(journal, c.notes);
    for (const auto& [path, bytes] : c.files) Write(path, bytes);
    // An empty string here means no file at the path, as after the move aside, and not an empty
    // queue.
    if (!c.queue.empty()) Write(kQueue, c.queue);

    // A fresh module holds nothing in memory from the removal, so all it can go by is the journal
    // and the files.
    InterfaceFiles reader(data, p.fs, p.clock, p.env);  // a new run of the owner
    std::string name = kQueue;
    // Where the remainder had already moved in, entry one stays removed; in the other cases the
    // interrupted removal is undone and one is on top again.
    EXPECT_EQ(reader.ReadEntry(name), c.expected.starts_with(one) ? "one\r\n" : "two\r\n");
    EXPECT_EQ(Read(kQueue), c.expected);
    EXPECT_EQ(FilesIn("C:\\q"), std::vector<std::string>{"a.POF"});
    // A note without its CR LF does not count, so the file at that path must outlast the recovery.
    const bool foreign = c.moment == "note cut short";
    EXPECT_EQ(FilesIn("C:\\TEMP"), foreign ? std::vector<std::string>{"VMR.a.POF.1.A3F.TMP"}
                                           : std::vector<std::string>{});
  }
}

// Where a rename cannot refuse to replace (bindfs, sshfs, NFS), it is a link and an unlink: a
// removal stopped between them leaves one file under two names, the queue's and the other.
TEST_F(QueueTest, ARemovalStoppedInTheMiddleOfARenameIsFinishedWithoutEntriesTwice) {
  const std::string journal = kQueue + kRemovalJournalSuffix;
  const std::string staging = "C:\\q\\VMR.a.POF.1.5.TMP";
  const std::string swap = "C:\\TEMP\\VMR.a.POF.1.A3F.TMP";
  const std::string notes = "staging " + staging + "\r\nswap " + swap + "\r\n";
  const std::string one = Entry("one\r\n");
  const std::string two = Entry("two\r\n");
  struct Case {
    std::string moment;
    std::string linked;  // the other name of the queue
    std::string other;   // what stands under the journal's other name
    std::string queue, expected;
  };
  const std::vector<Case> cases = {
      {"the queue linked to its swap name", swap, staging, one + two, one + two},
      {"the remainder linked in at the queue", staging, swap, two, two},
  };
  // Where files are numbered by name (sshfs), no number tells that two names are one file.
  for (const bool numbered_by_name : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(c.moment + (numbered_by_name ? ", numbered by name" : ""));
      p.fs.numbered_by_name = numbered_by_name;
      for (const std::string folder : {"C:\\q", "C:\\TEMP"}) {
        for (const std::string& name : FilesIn(folder)) Delete(folder + "\\" + name);
      }
      Write(journal, notes);
      Write(kQueue, c.queue);
      p.real_fs.Link(kQueue, c.linked);
      Write(c.other, c.other == swap ? one + two : "");

      InterfaceFiles reader(data, p.fs, p.clock, p.env);  // a new run of the owner
      std::string name = kQueue;
      EXPECT_EQ(reader.ReadEntry(name), c.expected.starts_with(one) ? "one\r\n" : "two\r\n");
      EXPECT_EQ(Read(kQueue), c.expected);
      EXPECT_EQ(FilesIn("C:\\q"), std::vector<std::string>{"a.POF"});
      EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
    }
}

// A late file gets its new count by a rename, which is a link and an unlink where a rename
// cannot refuse to replace; stopped between the two, it stands under both counts. The old name
// must not give again what the new one says was taken in.
TEST_F(QueueTest, ALateFileLeftUnderTwoCountsGivesItsEntriesOnce) {
  const std::string one = Entry("one\r\n");
  const std::string two = Entry("two\r\n");
  const std::string late = kQueue + ".late-" + std::to_string(one.size()) + "-0123abcd";
  // Also where files are numbered by name (sshfs): no number tells that both names are one file.
  for (const bool numbered_by_name : {false, true}) {
    SCOPED_TRACE(numbered_by_name ? "numbered by name" : "numbered by file");
    p.fs.numbered_by_name = numbered_by_name;
    for (const std::string& name : FilesIn("C:\\q")) Delete("C:\\q\\" + name);
    Write(kQueue, Entry("zero\r\n") + one);  // "one" taken in from the late file already
    Write(late, one + two);
    p.real_fs.Link(late, kQueue + ".late-0-89abcdef");

    InterfaceFiles reader(data, p.fs, p.clock, p.env);  // a new run, which looks for late files
    std::string name = kQueue;
    EXPECT_EQ(reader.ReadEntry(name), "zero\r\n");
    EXPECT_EQ(Read(kQueue), Entry("zero\r\n") + one + two);
    EXPECT_EQ(FilesIn("C:\\q"), std::vector<std::string>{"a.POF"});
  }
}

// On a mount that numbers files by the name they are reached through (sshfs) and cannot tell
// who writes, a removal stopped just before its remainder went in leaves the moved queue named
// as a late file too, holding an entry that another computer appended after the move. The
// reading that finishes the removal must find that name again: left with what was taken before,
// it gave the late entry a second time.
TEST_F(QueueTest, ARemovalStoppedOnAMountThatNumbersFilesByNameHandsNoEntryOutTwice) {
  p.fs.numbered_by_name = true;
  p.fs.shared = true;
  p.fs.writers = platform::Writers::kUnknown;
  Put("one");
  Put("two");
  bool stopped = false;
  p.fs.before = [&](const std::string& op, const std::string& path, const std::string& target) {
    if (op != "Rename" || !text::EqualsIgnoreCase(target, kQueue) || stopped) return;
    stopped = true;
    for (const std::string& name : FilesIn("C:\\TEMP")) {
      p.real_fs.OpenAppend("C:\\TEMP\\" + name)->Write(Entry("late\r\n"));
    }
    throw SystemError("Rename", path, "the program stopped here");
  };
  EXPECT_THROW(RemoveTop(), SystemError);
  ASSERT_TRUE(stopped);
  p.fs.before = nullptr;

  std::vector<std::string> handed_out;
  for (int i = 0; i < 10 && !Read(kQueue).empty(); ++i) {
    handed_out.push_back(ReadTop());
    RemoveTop();
  }
  // The late files' quiet time passes: what they hold goes in, and they go.
  for (const std::string& name : FilesIn("C:\\q")) {
    const std::filesystem::path host = p.prefix.Host("C:\\q\\" + name);
    std::filesystem::last_write_time(
        host, std::filesystem::last_write_time(host) -
                  std::chrono::seconds(static_cast<int>(platform::kLateQuietSeconds) + 1));
  }
  Put("last");
  while (!Read(kQueue).empty()) {
    handed_out.push_back(ReadTop());
    RemoveTop();
  }
  EXPECT_EQ(handed_out, (std::vector<std::string>{"one\r\n", "two\r\n", "late\r\n", "last\r\n"}));
  // The last removals' late files wait out their quiet time, with nothing in them still to come.
  for (const std::string& name : FilesIn("C:\\q")) {
    if (name == "a.POF") continue;
    SCOPED_TRACE(name);
    const size_t taken = name.find(".late-");
    ASSERT_NE(taken, std::string::npos);
    EXPECT_EQ(std::to_string(Read("C:\\q\\" + name).size()),
              name.substr(taken + 6, name.rfind('-') - taken - 6));
  }
  EXPECT_EQ(FilesIn("C:\\TEMP"), std::vector<std::string>{});
}

TEST_F(QueueTest, ARemovalThatStillRunsIsLeftAlone) {
  const std::string journal = kQueue + kRemovalJournalSuffix;
  const std::string staging = "C:\\q\\VMR.a.POF.1.5.TMP";
  const std::string swap = "C:\\TEMP\\VMR.a.POF.1.A3F.TMP";
  Write(journal, "staging " + staging + "\r\nswap " + swap + "\r\n");
  Write(staging, "");
  Write(swap, Entry("one\r\n"));
  Write(kQueue, Entry("two\r\n"));            // a writer has started a new queue since the move
  // Holding the journal's lock is what marks a removal as still running; the journal's mere
  // presence does not.
  auto running = p.real_fs.TryLock(journal);  // the removal's program is alive
  ASSERT_NE(running, nullptr);

  EXPECT_EQ(ReadTop(), "two\r\n");
  // Reading can pass over the unfinished removal and show the queue as it stands, but a second
  // removal cannot run beside the first and has to report that.
  EXPECT_TRUE(tovik::testing::FailsWith([&] { RemoveTop(); }, "DeleteTopEntry", "C:\\q\\a.POF"));
  EXPECT_EQ(Read(swap), Entry("one\r\n"));
  EXPECT_EQ(Read(kQueue), Entry("two\r\n"));
  EXPECT_TRUE(p.prefix.Exists(journal));

  // Releasing the lock leaves the files as they were. The staging file still stands, so the next
  // reading takes the move-in as not done and puts one back ahead of two.
  running.reset();  // it died without finishing: the next look puts its entries back
  EXPECT_EQ(ReadTop(), "one\r\n");
  EXPECT_EQ(Read(kQueue), Entry("one\r\n") + Entry("two\r\n"));
  EXPECT_FALSE(p.prefix.Exists(journal));
  EXPECT_FALSE(p.prefix.Exists(swap));
}

TEST_F(QueueTest, SwapFilesOfAnotherQueueOfTheSameNameAreNotTaken) {
  // Another folder's a.POF, whose removal is under way or whose program was killed, has its swap
  // file in the same temporary directory; no journal beside this queue names it.
  const std::string swap = "C:\\TEMP\\VMR.a.POF.1.A3F.TMP";
  Write(swap, Entry("theirs\r\n"));
  // If swap files were found by name pattern instead of through a journal, the foreign entry would
  // turn up on top of this queue.
  Put("ours");
  EXPECT_EQ(ReadTop(), "ours\r\n");
  RemoveTop();
  EXPECT_EQ(Read(kQueue), "");
  EXPECT_EQ(Read(swap), Entry("theirs\r\n"));
}

// A mount that answers every name as taken (some FUSE file systems do): the removal fails with
// the names it tried, and the queue stays as it was.
TEST_F(QueueTest, RemovalWhereEverySwapNameExistsFails) {
  struct EverySwapNameTaken : platform::ForwardingFileSystem {
    using ForwardingFileSystem::ForwardingFileSystem;
    int64_t looks = 0;
    std::optional<platform::FileInfo> Stat(const std::string& path) override {
      // Stops a search that no longer ends (a failure, not a hung test).
      if (++looks > 10'000'000) throw std::logic_error("still looking");
      // A default FileInfo is enough to make a name look taken. The dot in the pattern keeps
      // VMR_use.log out of it.
      if (path.find("\\VMR.") != std::string::npos) return platform::FileInfo{};
      return ForwardingFileSystem::Stat(path);
    }
  };
  EverySwapNameTaken taken(p.real_fs);
  databank::Databank over_data(taken, p.clock, p.env);
  InterfaceFiles over(over_data, taken, p.clock, p.env);
  // Written through the ordinary module, since only the one built over the altered file system is
  // to meet the taken names.
  Put("one");
  std::string name = kQueue;
  EXPECT_TRUE(tovik::testing::FailsWith([&] { over.DeleteTopEntry(name); }, "NewSwapName",
                                        "C:\\TEMP\\VMR.a.POF.*.TMP"));
  EXPECT_EQ(Read(kQueue), Entry("one\r\n"));
}

// Another program that makes each staging name first, for ever.
TEST_F(QueueTest, RemovalWhoseStagingNameIsAlwaysTakenFails) {
  Put("one");
  std::vector<std::string> made;
  // The file is made just before the removal's own CreateNew, which therefore finds the name
  // occupied each time. The removal has to give up after a bounded number of names; the limit of
  // 10,000 in the hook only stops a search without end.
  p.fs.before = [&](const std::string& op, const std::string& path, const std::string&) {
    if (op != "CreateNew" || !path.starts_with("C:\\q\\VMR.")) return;
    if (made.size() > 10'000) throw std::logic_error("still trying");
    Write(path, "theirs");
    made.push_back(path);
  };
  EXPECT_TRUE(tovik::testing::FailsWith([&] { RemoveTop(); }, "CreateNew", "C:\\q\\VMR.a.POF.*"));
  p.fs.before = nullptr;
  EXPECT_EQ(Read(kQueue), Entry("one\r\n"));
  // A journal left behind could name the other program's files as staging files, and a later
  // reading would act on them.
  EXPECT_FALSE(p.prefix.Exists(kQueue + kRemovalJournalSuffix));
  // After giving up, the removal may delete only files it made itself, so each of these must still
  // have its bytes.
  for (const std::string& theirs : made) EXPECT_EQ(Read(theirs), "theirs") << theirs;
}

}  // namespace
}  // namespace qen::interface_files::tests
