// Change notifications through inotify: which changes reach which watch, a burst told once, the
// end of a watch whose folder goes, and the refusals that leave a caller polling.
#include <poll.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/posix.h"
#include "testing/test_platform.h"

namespace qen::platform {
namespace {

// The event loop of a test: it waits for the notifier's descriptor only when asked.
class TestLoop : public HandleWatcher {
 public:
  bool WatchHandle(std::intptr_t handle, std::function<void()> on_ready) override {
    descriptor = static_cast<int>(handle);
    ready = std::move(on_ready);
    return true;
  }
  // Waits up to the milliseconds for the descriptor and lets the notifier read it.
  bool Pass(int milliseconds) {
    pollfd wait{descriptor, POLLIN, 0};
    if (poll(&wait, 1, milliseconds) <= 0) return false;
    ready();
    return true;
  }
  int descriptor = -1;
  std::function<void()> ready;
};

class InotifyNotifierTest : public ::testing::Test {
 protected:
  InotifyNotifierTest() : fs(prefix.host_dir()), notifier(fs, &loop) {
    fs.CreateDirectories("C:\\Inbox");
  }

  std::unique_ptr<FileWatch> Counting(const std::string& path, int& told) {
    return notifier.Watch(path, [&told] { ++told; });
  }
  // Lets the loop pass until nothing more comes.
  void Settle() {
    while (loop.Pass(100)) {
    }
  }

  tovik::testing::TempPrefix prefix;
  PosixFileSystem fs;
  TestLoop loop;
  InotifyNotifier notifier;
};

TEST_F(InotifyNotifierTest, TellsTheWatchedFileOnlyMatchingItsNameIgnoringCase) {
  int told = 0;
  const auto watch = Counting("C:\\Inbox\\Tovik.interface.POF", told);  // missing yet
  ASSERT_NE(watch, nullptr);
  EXPECT_TRUE(watch->Active());

  prefix.Write("C:\\Inbox\\Tovik.cfg", "a = b\r\n");  // another file of the folder
  Settle();
  EXPECT_EQ(told, 0);

  // Created under another letter case, then written three times: one burst, told once.
  prefix.Write("C:\\Inbox\\TOVIK.INTERFACE.pof", "--- Entry\r\n");
  for (int i = 0; i < 3; ++i) fs.OpenAppend("C:\\Inbox\\Tovik.interface.POF")->Write("x\r\n");
  Settle();
  EXPECT_EQ(told, 1);

  // Replaced by a rename into place, as a rewrite does.
  told = 0;
  prefix.Write("C:\\Inbox\\rewrite.new", "--- Entry\r\n");
  fs.Remove("C:\\Inbox\\TOVIK.INTERFACE.pof");
  Settle();
  EXPECT_EQ(told, 1);
  told = 0;
  fs.Rename("C:\\Inbox\\rewrite.new", "C:\\Inbox\\Tovik.interface.POF");
  Settle();
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(watch->Active());
}

TEST_F(InotifyNotifierTest, WatchesOfOneFolderAreToldApartAndEndApart) {
  int inbox = 0, settings = 0;
  auto inbox_watch = Counting("C:\\Inbox\\Tovik.interface.POF", inbox);
  const auto settings_watch = Counting("C:\\Inbox\\Tovik.cfg", settings);
  ASSERT_NE(inbox_watch, nullptr);
  ASSERT_NE(settings_watch, nullptr);

  prefix.Write("C:\\Inbox\\Tovik.cfg", "a = b\r\n");
  Settle();
  EXPECT_EQ(inbox, 0);
  EXPECT_EQ(settings, 1);

  // Ending one watch of the folder leaves the other one telling.
  inbox_watch.reset();
  prefix.Write("C:\\Inbox\\Tovik.interface.POF", "--- Entry\r\n");
  prefix.Write("C:\\Inbox\\Tovik.cfg", "a = c\r\n");
  Settle();
  EXPECT_EQ(inbox, 0);
  EXPECT_EQ(settings, 2);
  EXPECT_TRUE(settings_watch->Active());
}

TEST_F(InotifyNotifierTest, AWatchWhoseFolderGoesEndsAndIsToldSo) {
  struct Case {
    const char* name;
    std::function<void(const std::string& folder)> away;
  };
  const Case cases[] = {
      {"removed", [](const std::string& folder) { std::filesystem::remove_all(folder); }},
      {"moved",
       [](const std::string& folder) { std::filesystem::rename(folder, folder + ".old"); }},
  };
  for (const Case& c : cases) {
    fs.CreateDirectories("C:\\Away");
    int told = 0;
    const auto watch = Counting("C:\\Away\\Tovik.cfg", told);
    ASSERT_NE(watch, nullptr) << c.name;
    c.away(prefix.Host("C:\\Away"));
    Settle();
    EXPECT_GE(told, 1) << c.name;
    EXPECT_FALSE(watch->Active()) << c.name;
    std::filesystem::remove_all(prefix.Host("C:\\Away.old"));
  }
}

TEST_F(InotifyNotifierTest, RefusesWithoutALoopOrAFolder) {
  InotifyNotifier loopless(fs, nullptr);
  EXPECT_EQ(loopless.Watch("C:\\Inbox\\Tovik.cfg", [] {}), nullptr);
  EXPECT_EQ(notifier.Watch("C:\\Missing\\Tovik.cfg", [] {}), nullptr);
}

TEST_F(InotifyNotifierTest, ACallbackMayEndItsOwnWatch) {
  std::unique_ptr<FileWatch> watch;
  int told = 0;
  watch = notifier.Watch("C:\\Inbox\\Tovik.cfg", [&] {
    ++told;
    watch.reset();
  });
  prefix.Write("C:\\Inbox\\Tovik.cfg", "a = b\r\n");
  Settle();
  prefix.Write("C:\\Inbox\\Tovik.cfg", "a = c\r\n");
  Settle();
  EXPECT_EQ(told, 1);
  EXPECT_EQ(watch, nullptr);
}

}  // namespace
}  // namespace qen::platform
