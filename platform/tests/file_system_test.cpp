// The file system of the system built for, over a temporary folder of drives, through the
// platform seam: names ignoring case, renames that never replace, stamps, serials, locks and the
// failures each operation reports. What one side does in its own way is tested beside it.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <qen/error.h>
#include <qen/platform/services.h>
#include "platform/file_serials.h"
#include "testing/test_platform.h"

namespace qen::platform {
namespace {

// Each test gets its own temporary drives and a full set of services over them. Tests arrange and
// check files through prefix, beside the file system under test, so that a mistake in fs does not
// hide itself.
class FileSystemTest : public ::testing::Test {
 protected:
  FileSystemTest()
      : services(MakeServices(ServicesOptions::OnDrives(prefix.host_dir()))),
        fs(services->platform().fs) {}

  // Runs f and returns the SystemError it throws (fails the test when it throws none).
  template <typename F>
  SystemError Failure(F f) {
    // Only a SystemError is turned into a result. An exception of another type leaves this
    // function and fails the test on its own.
    try {
      f();
    } catch (const SystemError& e) {
      return e;
    }
    // FAIL() would need a function returning void, so the failure is recorded here and an empty
    // error goes back; the caller's own checks then still run.
    ADD_FAILURE() << "no SystemError";
    return SystemError("", "", "");
  }

  // The order of these three matters: services is made from the folder of prefix, and fs refers to
  // an object reached through services, so each has to be declared after the one it uses.
  tovik::testing::TempPrefix prefix;
  std::unique_ptr<Services> services;
  FileSystem& fs;
};

TEST_F(FileSystemTest, StatFindsFilesIgnoringCaseAndGivesTheStoredName) {
  prefix.Write("C:\\Data\\Tovik.CFG", "a = b\r\n");
  // Besides other letters, the spellings cover forward slashes and doubled separators, which must
  // lead to the same file.
  for (const char* path : {"C:\\Data\\Tovik.CFG", "c:\\DATA\\tovik.cfg", "C:/data//TOVIK.cfg",
                           "C:\\Data\\\\Tovik.CFG"}) {
    const auto info = fs.Stat(path);
    ASSERT_TRUE(info.has_value()) << path;
    EXPECT_EQ(info->stored_name, "Tovik.CFG") << path;
    // Five characters and the two of the line end: the size counts stored bytes, with no line-end
    // translation.
    EXPECT_EQ(info->size, 7) << path;
    EXPECT_EQ(info->stamp.size, 7) << path;
  }
}

TEST_F(FileSystemTest, EveryFolderOfAPathIsMatchedIgnoringCase) {
  prefix.Write("C:\\Program Files\\Qen\\Temp\\DSP.Tovik.cfg", "x");
  const auto info = fs.Stat("c:\\PROGRAM FILES\\qen\\TEMP\\dsp.tovik.CFG");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->stored_name, "DSP.Tovik.cfg");
  // Stat and opening are separate operations, so the same match over all folders is checked for
  // reading too.
  EXPECT_EQ(ReadWholeFile(fs, "C:\\program files\\QEN\\temp\\DSP.TOVIK.CFG"), "x");
}

TEST_F(FileSystemTest, StatGivesNothingForMissingFilesAndFolders) {
  prefix.Write("C:\\Data\\x.txt", "x");
  // A folder counts as no file here, with or without a closing separator, and so does the root of
  // a drive. The answer is an empty optional, where the opening calls throw.
  EXPECT_FALSE(fs.Stat("C:\\Data").has_value());
  EXPECT_FALSE(fs.Stat("C:\\DATA\\").has_value());
  EXPECT_FALSE(fs.Stat("C:\\").has_value());
  EXPECT_FALSE(fs.Stat("C:\\Data\\y.txt").has_value());
  EXPECT_FALSE(fs.Stat("C:\\Nowhere\\x.txt").has_value());
  EXPECT_FALSE(fs.Stat("C:\\Data\\x.txt\\under").has_value());  // a file used as a folder
  EXPECT_FALSE(fs.Stat("Q:\\x.txt").has_value());               // a drive that is not mapped
  EXPECT_FALSE(fs.Exists("C:\\Data\\y.txt"));
  EXPECT_TRUE(fs.Exists("C:\\data\\X.TXT"));
}

TEST_F(FileSystemTest, OpenReadReadsByNameIgnoringCase) {
  prefix.Write("C:\\Prog\\STATUS", "Local ID = 1\r\n");
  EXPECT_EQ(ReadWholeFile(fs, "c:\\prog\\status"), "Local ID = 1\r\n");
  EXPECT_EQ(ReadWholeFile(fs, "C:\\Prog\\\\STATUS"), "Local ID = 1\r\n");
}

TEST_F(FileSystemTest, OpenFailuresCarryTheOperationAndTheWindowsPath) {
  prefix.Write("C:\\Data\\x.txt", "x");
  struct Case {
    std::string operation;
    std::function<void()> call;
    std::string path;
  };
  // Each path is expected back exactly as the caller wrote it, not as a host path. Rename has two
  // paths and reports the source.
  const Case cases[] = {
      {"OpenRead", [&] { fs.OpenRead("C:\\Data\\missing.txt"); }, "C:\\Data\\missing.txt"},
      {"OpenUpdate", [&] { fs.OpenUpdate("C:\\Data\\missing.txt"); }, "C:\\Data\\missing.txt"},
      {"OpenAppend", [&] { fs.OpenAppend("C:\\NoFolder\\new.txt"); }, "C:\\NoFolder\\new.txt"},
      {"OpenAppend", [&] { fs.OpenAppend("C:\\Data"); }, "C:\\Data"},
      {"CreateNew", [&] { fs.CreateNew("C:\\NoFolder\\new.txt"); }, "C:\\NoFolder\\new.txt"},
      {"Remove", [&] { fs.Remove("C:\\Data\\missing.txt"); }, "C:\\Data\\missing.txt"},
      {"Remove", [&] { fs.Remove("C:\\Data"); }, "C:\\Data"},
      {"Rename", [&] { fs.Rename("C:\\Data\\missing.txt", "C:\\y"); }, "C:\\Data\\missing.txt"},
      {"CreateDirectories", [&] { fs.CreateDirectories("C:\\Data\\x.txt\\sub"); },
       "C:\\Data\\x.txt\\sub"},
  };
  for (const Case& k : cases) {
    const SystemError e = Failure(k.call);
    EXPECT_EQ(e.operation(), k.operation) << k.path;
    EXPECT_EQ(e.path(), k.path) << k.operation;
    EXPECT_FALSE(e.reason().empty()) << k.path;
  }
  // A failed OpenAppend or CreateNew must not have created the missing folder on its way.
  EXPECT_FALSE(std::filesystem::exists(prefix.Host("C:\\NoFolder"))) << "no folder made silently";
  // A folder read as a file: Linux opens it and fails the read, Windows fails the opening.
  const SystemError folder = Failure([&] {
    // Opening and reading share one lambda, so the failure is caught whichever of the two steps
    // raises it.
    char c = 0;
    fs.OpenRead("C:\\Data")->Read(&c, 1);
  });
  EXPECT_TRUE(folder.operation() == "OpenRead" || folder.operation() == "Read")
      << folder.operation();
  EXPECT_EQ(folder.path(), "C:\\Data");
}

// Callers act on the kind of a failure, never on its text, which differs between the sides.
TEST_F(FileSystemTest, FailuresTellTheirKind) {
  using Kind = SystemError::Kind;
  prefix.Write("C:\\Data\\a.txt", "a");
  prefix.Write("C:\\Data\\B.txt", "b");
  const std::string nul = std::string("C:\\Data\\a.txt") + '\0' + ".other";
  struct Case {
    const char* what;
    std::function<void()> call;
    Kind kind;
  };
  const Case cases[] = {
      {"rename onto a file", [&] { fs.Rename("C:\\Data\\a.txt", "C:\\Data\\B.txt"); },
       Kind::kTargetExists},
      {"rename onto a file named in other letters",
       [&] { fs.Rename("C:\\Data\\a.txt", "C:\\DATA\\b.TXT"); }, Kind::kTargetExists},
      {"open a missing file", [&] { fs.OpenRead("C:\\Data\\missing.txt"); }, Kind::kNotFound},
      {"open in a missing folder", [&] { fs.OpenRead("C:\\NoFolder\\x.txt"); }, Kind::kNotFound},
      {"open on a drive not mapped", [&] { fs.OpenRead("Q:\\x.txt"); }, Kind::kNotFound},
      {"update a missing file", [&] { fs.OpenUpdate("C:\\Data\\missing.txt"); }, Kind::kNotFound},
      {"lock a missing file", [&] { fs.TryLock("C:\\Data\\missing.txt"); }, Kind::kNotFound},
      {"rename a missing file", [&] { fs.Rename("C:\\Data\\missing.txt", "C:\\Data\\y.txt"); },
       Kind::kNotFound},
      {"remove a missing file", [&] { fs.Remove("C:\\Data\\missing.txt"); }, Kind::kNotFound},
      {"link onto a file", [&] { fs.Link("C:\\Data\\a.txt", "C:\\Data\\B.txt"); },
       Kind::kTargetExists},
      {"link onto a file named in other letters",
       [&] { fs.Link("C:\\Data\\a.txt", "C:\\DATA\\b.TXT"); }, Kind::kTargetExists},
      {"link a missing file", [&] { fs.Link("C:\\Data\\missing.txt", "C:\\Data\\y.txt"); },
       Kind::kNotFound},
      {"open a name with a NUL", [&] { fs.OpenRead(nul); }, Kind::kInvalidName},
      {"rename to a name with a NUL", [&] { fs.Rename("C:\\Data\\a.txt", nul); },
       Kind::kInvalidName},
      {"remove a folder", [&] { fs.Remove("C:\\Data"); }, Kind::kOther},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(Failure(k.call).kind(), k.kind) << k.what;
  }
  EXPECT_EQ(prefix.Read("C:\\Data\\a.txt"), "a");
  EXPECT_EQ(prefix.Read("C:\\Data\\B.txt"), "b");
}

// A second name for a file named in any letters; the new name as given.
TEST_F(FileSystemTest, LinkFindsItsSourceIgnoringCase) {
  prefix.Write("C:\\Data\\Old.txt", "old\r\n");
  fs.Link("C:\\data\\OLD.TXT", "C:\\DATA\\Second.txt");
  EXPECT_EQ(prefix.Read("C:\\Data\\Second.txt"), "old\r\n");
  EXPECT_EQ(fs.Stat("C:\\Data\\second.TXT")->stored_name, "Second.txt");
}

TEST_F(FileSystemTest, CreateNewNeverTouchesAnExistingFile) {
  prefix.Write("C:\\Temp\\VMR.a.1.A3F.TMP", "old");
  // A name already taken, even in other letters, is an expected outcome and gives a null pointer;
  // a missing folder, in contrast, throws.
  EXPECT_EQ(fs.CreateNew("C:\\TEMP\\vmr.A.1.a3f.tmp"), nullptr);
  EXPECT_EQ(prefix.Read("C:\\Temp\\VMR.a.1.A3F.TMP"), "old");
  auto file = fs.CreateNew("C:\\temp\\New.TMP");
  ASSERT_NE(file, nullptr);
  file->Write("new");
  // The file is closed before its content is read back, so the check does not depend on when
  // written bytes reach the disk.
  file.reset();
  EXPECT_EQ(prefix.Read("C:\\Temp\\New.TMP"), "new");
}

TEST_F(FileSystemTest, OpenUpdateReadsAndWritesAtPositions) {
  prefix.Write("C:\\db", "key = No\r\n");
  auto file = fs.OpenUpdate("C:\\DB");
  EXPECT_EQ(file->Stamp().size, 10);
  char c = 0;
  // In "key = No" the N is at offset 6, counted from 0, and the whole file has 10 bytes with its
  // line end.
  EXPECT_EQ(file->ReadAt(6, &c, 1), 1u);
  EXPECT_EQ(c, 'N');
  // Two bytes replace "No" at offsets 6 and 7; the line end at 8 and 9 stays.
  file->WriteAt(6, "Ya");
  // Offset 10 is just past the last byte: reading there gives 0 bytes and no failure, while the
  // write that follows extends the file to 11.
  EXPECT_EQ(file->ReadAt(10, &c, 1), 0u);
  file->WriteAt(10, "!");
  EXPECT_EQ(file->Stamp().size, 11);
  file.reset();
  EXPECT_EQ(prefix.Read("C:\\db"), "key = Ya\r\n!");
}

TEST_F(FileSystemTest, RenameNeverReplaces) {
  prefix.Write("C:\\Temp\\a.txt", "a");
  prefix.Write("C:\\Temp\\B.txt", "b");
  for (const char* target : {"C:\\Temp\\B.txt", "C:\\TEMP\\b.TXT"}) {
    const SystemError e = Failure([&] { fs.Rename("C:\\Temp\\a.txt", target); });
    EXPECT_EQ(e.operation(), "Rename");
    // The error names the source even though the target is what stands in the way.
    EXPECT_EQ(e.path(), "C:\\Temp\\a.txt");
    EXPECT_EQ(e.reason(), "target exists");
  }
  EXPECT_EQ(prefix.Read("C:\\Temp\\a.txt"), "a");
  EXPECT_EQ(prefix.Read("C:\\Temp\\B.txt"), "b");

  // With a free target the rename succeeds, and the source is again found ignoring case.
  fs.Rename("c:\\temp\\A.TXT", "C:\\temp\\C.txt");
  EXPECT_FALSE(prefix.Exists("C:\\Temp\\a.txt"));
  EXPECT_EQ(prefix.Read("C:\\Temp\\C.txt"), "a");
}

TEST_F(FileSystemTest, RemoveDeletesByNameIgnoringCase) {
  prefix.Write("C:\\Temp\\DSP.x", "x");
  fs.Remove("c:\\TEMP\\dsp.X");
  EXPECT_FALSE(prefix.Exists("C:\\Temp\\DSP.x"));
}

TEST_F(FileSystemTest, SerialsAreTheLowestFreeNumbers) {
  prefix.Write("C:\\a", "a");
  auto one = fs.OpenRead("C:\\a");
  auto two = fs.OpenAppend("C:\\b");
  auto three = fs.OpenUpdate("C:\\a");
  EXPECT_EQ(one->serial(), 1);
  EXPECT_EQ(two->serial(), 2);
  EXPECT_EQ(three->serial(), 3);
  two.reset();
  // Closing two freed number 2. This file takes it and is gone at the end of the statement, so the
  // next opening gets 2 once more.
  EXPECT_EQ(fs.CreateNew("C:\\c")->serial(), 2);
  auto again = fs.OpenRead("C:\\b");
  EXPECT_EQ(again->serial(), 2);
  // Numbers 1, 2 and 3 are held by one, again and three, which leaves 4 as the lowest free.
  EXPECT_EQ(fs.OpenRead("C:\\a")->serial(), 4);
  EXPECT_FALSE(fs.Stat("C:\\a") == std::nullopt);

  auto other = MakeServices(ServicesOptions::OnDrives(prefix.host_dir()));
  // Number 1 is still in use in the first file system at this point, yet the second one starts its
  // own count.
  EXPECT_EQ(other->platform().fs.OpenRead("C:\\a")->serial(), 1)
      << "serials belong to one file system";
}

TEST(FileSerialsTest, HandsOutTheLowestFreeNumber) {
  FileSerials serials;
  EXPECT_EQ(serials.Acquire(), 1);
  EXPECT_EQ(serials.Acquire(), 2);
  EXPECT_EQ(serials.Acquire(), 3);
  // With 1 and 3 given back and 2 still held, the next three numbers are 1, 3 and then 4.
  serials.Release(1);
  serials.Release(3);
  EXPECT_EQ(serials.Acquire(), 1);
  EXPECT_EQ(serials.Acquire(), 3);
  EXPECT_EQ(serials.Acquire(), 4);
}

// A file held open for writing cannot be renamed away under its writer (as on Windows): the
// rename waits for the writer to close, so no byte the writer adds can land in a file that has
// already been copied and thrown away.
TEST_F(FileSystemTest, RenameWaitsForAWriterThatHoldsTheFileOpen) {
  prefix.Write("C:\\q\\a.POF", "first\r\n");
  auto writer = fs.OpenAppend("C:\\q\\a.POF");
  // The rename blocks until the writer closes, so it needs a thread of its own; called here, it
  // would wait for a writer that this same thread has yet to close.
  std::thread mover([&] { fs.Rename("C:\\q\\a.POF", "C:\\q\\swap.TMP"); });
  // Gives the mover time to reach the rename. If it starts late, the next check still passes and
  // merely proves less.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_TRUE(prefix.Exists("C:\\q\\a.POF")) << "renamed while a writer held it open";
  writer->Write("second\r\n");
  // Must come before the join, since the mover cannot finish while the file is open.
  writer.reset();
  mover.join();
  EXPECT_FALSE(prefix.Exists("C:\\q\\a.POF"));
  EXPECT_EQ(prefix.Read("C:\\q\\swap.TMP"), "first\r\nsecond\r\n");

  // A writer that comes after the rename gets a new file at the old name.
  fs.OpenAppend("C:\\q\\a.POF")->Write("third\r\n");
  // The writer was a temporary, closed at the end of its statement, so its line is complete here.
  EXPECT_EQ(prefix.Read("C:\\q\\a.POF"), "third\r\n");
}

TEST_F(FileSystemTest, StampIsTheStampOfStatWithoutTheRest) {
  prefix.Write("C:\\Data\\Tovik.CFG", "a = b\r\n");
  for (const char* path : {"C:\\Data\\Tovik.CFG", "c:\\data\\TOVIK.cfg"}) {
    const auto stamp = fs.Stamp(path);
    ASSERT_TRUE(stamp.has_value()) << path;
    // The whole stamp is compared, not just the size, so both calls must describe the file in the
    // same way.
    EXPECT_EQ(*stamp, fs.Stat(path)->stamp) << path;
  }
  EXPECT_FALSE(fs.Stamp("C:\\Data").has_value()) << "a folder is no file";
  EXPECT_FALSE(fs.Stamp("C:\\Data\\missing.txt").has_value());
}

// Names found ignoring case come from a listing kept while the folder is unchanged: any name
// added, removed or renamed in the folder must be seen at once.
TEST_F(FileSystemTest, NamesIgnoringCaseFollowEveryChangeOfTheFolder) {
  prefix.Write("C:\\Data\\other.txt", "");
  // This miss makes the file system look through the folder before the file exists. The file is
  // then added through prefix, not through fs, so the change has to be noticed from outside.
  EXPECT_FALSE(fs.Stat("C:\\Data\\tovik.cfg").has_value());
  prefix.Write("C:\\Data\\Tovik.CFG", "a = b\r\n");
  ASSERT_TRUE(fs.Stat("C:\\Data\\tovik.cfg").has_value());
  EXPECT_EQ(fs.Stat("C:\\Data\\tovik.cfg")->stored_name, "Tovik.CFG");

  // Now the change comes through fs itself: the old name must vanish and the new one be found,
  // with its stored spelling.
  fs.Rename("C:\\Data\\Tovik.CFG", "C:\\Data\\Renamed.CFG");
  EXPECT_FALSE(fs.Stat("C:\\Data\\tovik.cfg").has_value());
  EXPECT_EQ(fs.Stat("C:\\Data\\renamed.cfg")->stored_name, "Renamed.CFG");

  fs.Remove("C:\\Data\\renamed.cfg");
  EXPECT_FALSE(fs.Stat("C:\\Data\\RENAMED.cfg").has_value());
}

TEST_F(FileSystemTest, AppendLinesEndsAnUnterminatedLastLineFirst) {
  struct Case {
    std::string before, after;
  };
  const std::vector<Case> cases = {
      {"", "x\r\n"},       {"a\r\n", "a\r\nx\r\n"}, {"a\n", "a\nx\r\n"},
      {"a\r", "a\rx\r\n"}, {"a", "a\r\nx\r\n"},  // left so by another tool
  };
  for (const Case& c : cases) {
    prefix.Write("C:\\q.POF", c.before);
    auto out = fs.OpenAppend("C:\\q.POF");
    fs.OpenAppend("C:\\q.POF")->Write("");  // another opening meanwhile changes nothing
    out->AppendLines("x\r\n");
    out.reset();
    EXPECT_EQ(prefix.Read("C:\\q.POF"), c.after) << "[" << c.before << "]";
    // The same through the one call that opens, appends and closes.
    prefix.Write("C:\\q.POF", c.before);
    EXPECT_GT(fs.AppendLines("c:\\Q.pof", "x\r\n", c.before.size() % 2 == 0), 0);
    EXPECT_EQ(prefix.Read("C:\\q.POF"), c.after) << "[" << c.before << "], in one call";
  }
  // A missing file is made (and its folder flushed); a missing folder is not.
  fs.AppendLines("C:\\made.POF", "x\r\n", true);
  EXPECT_EQ(prefix.Read("C:\\made.POF"), "x\r\n");
  EXPECT_EQ(Failure([&] { fs.AppendLines("C:\\No\\made.POF", "x\r\n", false); }).operation(),
            "OpenAppend");
  // The last byte counts as it stands at the write, not as it stood at the opening.
  prefix.Write("C:\\q.POF", "a\r\n");
  auto late = fs.OpenAppend("C:\\q.POF");
  fs.OpenAppend("C:\\q.POF")->Write("half");
  late->AppendLines("x\r\n");
  late.reset();
  EXPECT_EQ(prefix.Read("C:\\q.POF"), "a\r\nhalf\r\nx\r\n");
}

// A reader that waits for appends holds new ones back until it is done, so that it never reads
// the first pages of a long append without the rest.
TEST_F(FileSystemTest, AReaderBetweenAppendsHoldsNewOnesBack) {
  prefix.Write("C:\\q.POF", "a\r\n");
  auto in = fs.OpenRead("C:\\q.POF");
  in->WaitForAppends();
  auto other = fs.OpenRead("C:\\q.POF");
  other->WaitForAppends();  // readers do not wait for each other
  // Atomic because the writer's thread sets it while this one reads it.
  std::atomic<bool> appended = false;
  std::thread writer([&] {
    fs.OpenAppend("C:\\q.POF")->AppendLines(std::string(20000, 'x') + "\r\n");
    appended = true;
  });
  // The pause gives the writer time to get as far as it can; the flag stays false because it is
  // set only after the append returns.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(appended);
  EXPECT_EQ(prefix.Read("C:\\q.POF"), "a\r\n");
  // Both readers have to go before the join: while either is open the append may still be held
  // back, and the join would not return.
  in.reset();
  other.reset();
  writer.join();
  // The 3 bytes that were there, then 20000 letters and their line end of 2.
  EXPECT_EQ(prefix.Read("C:\\q.POF").size(), 3u + 20002u);
}

TEST_F(FileSystemTest, TryLockIsHeldUntilReleasedAndFollowsTheFile) {
  prefix.Write("C:\\j.txt", "journal");
  auto lock = fs.TryLock("C:\\J.TXT");
  ASSERT_NE(lock, nullptr);
  // A lock held by someone is reported by a null pointer, while a missing file throws, as the last
  // check shows.
  EXPECT_EQ(fs.TryLock("C:\\j.txt"), nullptr) << "a second holder, even in this program";
  fs.OpenAppend("C:\\j.txt")->Write(" more");  // keeps nobody from the content
  EXPECT_EQ(ReadWholeFile(fs, "C:\\j.txt"), "journal more");
  // Holding the lock does not prevent a rename, and the lock stays with the file: its new name is
  // locked too.
  fs.Rename("C:\\j.txt", "C:\\k.txt");
  EXPECT_EQ(fs.TryLock("C:\\k.txt"), nullptr);
  lock.reset();
  // This lock is a temporary and is released again at the end of the statement.
  EXPECT_NE(fs.TryLock("C:\\k.txt"), nullptr);
  EXPECT_EQ(Failure([&] { fs.TryLock("C:\\missing.txt"); }).operation(), "TryLock");
}

TEST_F(FileSystemTest, APathHoldingANulNamesNoFile) {
  prefix.Write("C:\\Data\\bank.txt", "k=v\r\n");
  const std::string bad = std::string("C:\\Data\\bank.txt") + '\0' + ".other";
  // The calls that only ask about a path treat it like a missing file and do not throw; the calls
  // listed below must refuse it.
  EXPECT_EQ(fs.Stat(bad), std::nullopt);
  EXPECT_EQ(fs.Stamp(bad), std::nullopt);
  EXPECT_EQ(fs.Inspect(bad).kind, EntryKind::kNone);
  // Rename appears twice because either of its two paths may hold the NUL.
  const std::vector<std::pair<std::string, std::function<void()>>> calls = {
      {"OpenRead", [&] { fs.OpenRead(bad); }},
      {"OpenAppend", [&] { fs.OpenAppend(bad); }},
      {"CreateNew", [&] { fs.CreateNew(bad); }},
      {"OpenUpdate", [&] { fs.OpenUpdate(bad); }},
      {"Rename", [&] { fs.Rename(bad, "C:\\Data\\x.txt"); }},
      {"Rename", [&] { fs.Rename("C:\\Data\\bank.txt", bad); }},
      {"Remove", [&] { fs.Remove(bad); }},
      {"TryLock", [&] { fs.TryLock(bad); }},
      {"CreateDirectories", [&] { fs.CreateDirectories(bad); }},
      {"HostPath", [&] { fs.HostPath(bad); }},
  };
  for (const auto& [operation, call] : calls) {
    const SystemError e = Failure(call);
    EXPECT_EQ(e.operation(), operation);
    EXPECT_EQ(e.reason(), "invalid name") << operation;
  }
  // Had a call stopped reading the path at the NUL, it would have reached this existing file, and
  // the removal or the rename would show here.
  EXPECT_EQ(prefix.Read("C:\\Data\\bank.txt"), "k=v\r\n");
  EXPECT_FALSE(prefix.Exists("C:\\Data\\x.txt"));
}

}  // namespace
}  // namespace qen::platform
