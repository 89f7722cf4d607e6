// Change notifications through ReadDirectoryChangesW: the watched file's changes told, another
// file's not, and the refusals that leave a caller polling.
#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/windows/windows_side.h"
#include "testing/test_platform.h"

namespace qen::platform {
namespace {

// The event loop of a test: it waits for the notifier's event only when asked.
class TestLoop : public HandleWatcher {
 public:
  bool WatchHandle(std::intptr_t handle, std::function<void()> on_ready) override {
    event = reinterpret_cast<HANDLE>(handle);
    ready = std::move(on_ready);
    return true;
  }
  bool Pass(DWORD milliseconds) {
    if (WaitForSingleObject(event, milliseconds) != WAIT_OBJECT_0) return false;
    ready();
    return true;
  }
  HANDLE event = nullptr;
  std::function<void()> ready;
};

class DirectoryChangeNotifierTest : public ::testing::Test {
 protected:
  DirectoryChangeNotifierTest() : fs(prefix.host_dir()), notifier(fs, &loop) {
    fs.CreateDirectories("C:\\Inbox");
  }
  void Settle() {
    while (loop.Pass(200)) {
    }
  }

  tovik::testing::TempPrefix prefix;
  WindowsFileSystem fs;
  TestLoop loop;
  DirectoryChangeNotifier notifier;
};

TEST_F(DirectoryChangeNotifierTest, TellsTheWatchedFileOnly) {
  int told = 0;
  const auto watch = notifier.Watch("C:\\Inbox\\Tovik.interface.POF", [&] { ++told; });
  ASSERT_NE(watch, nullptr);
  fs.OpenAppend("C:\\Inbox\\Tovik.cfg")->Write("a = b\r\n");
  Settle();
  EXPECT_EQ(told, 0);
  fs.OpenAppend("C:\\Inbox\\TOVIK.INTERFACE.pof")->Write("--- Entry\r\n");
  Settle();
  EXPECT_GE(told, 1);
  EXPECT_TRUE(watch->Active());
}

TEST_F(DirectoryChangeNotifierTest, RefusesWithoutALoopOrAFolder) {
  DirectoryChangeNotifier loopless(fs, nullptr);
  EXPECT_EQ(loopless.Watch("C:\\Inbox\\Tovik.cfg", [] {}), nullptr);
  EXPECT_EQ(notifier.Watch("C:\\Missing\\Tovik.cfg", [] {}), nullptr);
}

}  // namespace
}  // namespace qen::platform
