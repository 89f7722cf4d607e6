// A power cut at any moment of a queue's write or removal: the next program finds every entry
// that was there, in order, the top one either still there or gone; a removal that returned is
// never undone, nor, in full durability, an entry whose writing returned.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qen/databank.h>
#include <qen/interface_files.h>
#include "testing/power_cut_file_system.h"
#include "testing/test_platform.h"

namespace qen::interface_files::tests {
namespace {

using tovik::testing::PowerCutFileSystem;
using tovik::testing::TestPlatform;
using Entries = std::vector<std::string>;

constexpr const char* kQueue = "C:\\q\\in.POF";
const Entries kBefore = {"first\r\n", "second\r\n", "third\r\n"};

struct QueueWork {
  const char* what;
  std::function<void(InterfaceFiles&)> work;
  Entries after;
  bool append;  // an append: in normal durability a power cut may take (or cut) it
};

// Named by what it is in test names, not by its bytes (which hold addresses).
void PrintTo(const QueueWork& c, std::ostream* os) { *os << c.what; }

// One module over a prefix, as a program of the family has it.
struct Program {
  explicit Program(TestPlatform& p, platform::FileSystem& fs)
      : data(fs, p.clock, p.env), files(data, fs, p.clock, p.env) {}
  databank::Databank data;
  InterfaceFiles files;
};

using tovik::testing::PowerCutScene;

class QueuePowerCutTest : public ::testing::TestWithParam<QueueWork> {
 protected:
  static std::unique_ptr<PowerCutScene> Run(bool full, bool flushes) {
    auto scene = std::make_unique<PowerCutScene>();
    TestPlatform& p = scene->before;
    p.prefix.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\n");
    p.real_fs.CreateDirectories("C:\\TEMP");
    p.real_fs.CreateDirectories("C:\\q");
    {
      Program writer(p, p.real_fs);
      for (const std::string& entry : kBefore) {
        writer.files.WriteEntry(std::string_view(kQueue), entry.substr(0, entry.size() - 2));
      }
    }
    if (full) p.env.SetVar("QEN_DURABILITY", "full");
    Program program(p, scene->Record(flushes));
    GetParam().work(program.files);
    return scene;
  }

  // Whether what the next program finds keeps the promise: the old entries or the new ones;
  // for an append also the old ones with whatever of the new one reached the disk (in full
  // durability only until the call returns, which `lost` checks).
  static bool Kept(const Entries& found) {
    if (found == kBefore || found == GetParam().after) return true;
    if (!GetParam().append || found.size() != kBefore.size() + 1) return false;
    return Entries(found.begin(), found.begin() + kBefore.size()) == kBefore;
  }

  static std::vector<std::string> Broken(const PowerCutScene& scene,
                                         std::vector<std::string>* lost) {
    std::vector<std::string> broken;
    scene.ForEachState([&](const PowerCutFileSystem::State& state, TestPlatform& after) {
      {
        Program next(after, after.real_fs);
        std::string queue = kQueue;
        next.files.RecoverUnfinishedRemoval(queue);
      }
      const Entries found = after.prefix.EntryBodies(kQueue);
      if (!Kept(found)) broken.push_back(state.moment);
      if (state.finished && found != GetParam().after) lost->push_back(state.moment);
    });
    return broken;
  }
};

TEST_P(QueuePowerCutTest, LeavesEveryEntryInOrderInEitherMode) {
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full durability" : "normal durability");
    const std::unique_ptr<PowerCutScene> scene = Run(full, true);
    EXPECT_EQ(scene->ReadNow(kQueue), scene->before.prefix.Read(kQueue));
    std::vector<std::string> lost;
    EXPECT_EQ(Broken(*scene, &lost), std::vector<std::string>());
    if (full || !GetParam().append) {
      EXPECT_EQ(lost, std::vector<std::string>());
    }
  }
}

TEST_P(QueuePowerCutTest, WithoutItsFlushesAPowerCutCostsEntries) {
  const std::unique_ptr<PowerCutScene> scene = Run(true, false);
  std::vector<std::string> lost;
  const std::vector<std::string> broken = Broken(*scene, &lost);
  EXPECT_FALSE(broken.empty() && lost.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Queues, QueuePowerCutTest,
    ::testing::Values(QueueWork{"removal of the top entry",
                                [](InterfaceFiles& files) {
                                  files.DeleteTopEntry(std::string_view(kQueue));
                                },
                                {"second\r\n", "third\r\n"},
                                false},
                      QueueWork{"entry written",
                                [](InterfaceFiles& files) {
                                  files.WriteEntry(std::string_view(kQueue), "fourth");
                                },
                                {"first\r\n", "second\r\n", "third\r\n", "fourth\r\n"},
                                true}),
    [](const ::testing::TestParamInfo<QueueWork>& info) {
      std::string name;
      for (const char c : std::string(info.param.what)) {
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      }
      return name;
    });

}  // namespace
}  // namespace qen::interface_files::tests
