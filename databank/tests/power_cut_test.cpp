// A power cut at any moment of a write: the databank holds its old content or its new one, whole,
// and the next program finds it (putting back what a rewrite had moved aside). In full
// durability a write that returned is never lost. Taken out, the flushes let a power cut empty
// the databank: the table shows that it catches that.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qen/databank.h>
#include "testing/power_cut_file_system.h"
#include "testing/test_platform.h"

namespace qen::databank {
namespace {

using tovik::testing::PowerCutFileSystem;
using tovik::testing::TestPlatform;

constexpr const char* kData = "C:\\Data\\data.txt";
using Values = std::map<std::string, std::string>;

struct Write {
  const char* what;
  std::function<void(Databank&)> work;
  Values after;  // the keys' values once the write is done
};

// Named by what it is in test names, not by its bytes (which hold addresses).
void PrintTo(const Write& c, std::ostream* os) { *os << c.what; }

// The keys' values as a fresh program finds them in a prefix.
Values ReadBack(TestPlatform& p) {
  Databank db(p.real_fs, p.clock, p.env);
  db.InitDatabankAccess();
  Values found;
  for (const char* key : {"alpha", "beta", "gamma", "delta"}) {
    const std::string value = db.Query(kData, key);
    if (!value.empty()) found[key] = value;
  }
  return found;
}

const Values kBefore = {{"alpha", "1"}, {"beta", "two"}, {"gamma", "3"}};

using tovik::testing::PowerCutScene;

class PowerCutTest : public ::testing::TestWithParam<Write> {
 protected:
  // Runs the write through a recording file system; full: in full durability.
  static std::unique_ptr<PowerCutScene> Run(bool full, bool flushes) {
    auto scene = std::make_unique<PowerCutScene>();
    TestPlatform& p = scene->before;
    p.prefix.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\n");
    p.real_fs.CreateDirectories("C:\\TEMP");
    p.prefix.Write(kData, "alpha=1\r\nbeta=two\r\ngamma=3\r\n");
    if (full) p.env.SetVar("QEN_DURABILITY", "full");
    Databank db(scene->Record(flushes), p.clock, p.env);
    db.InitDatabankAccess();
    GetParam().work(db);
    return scene;
  }

  // The moments after which the next program found neither the old values nor the new ones;
  // `lost` also gets those after which a write that had returned was found undone.
  static std::vector<std::string> Broken(const PowerCutScene& scene,
                                         std::vector<std::string>* lost) {
    std::vector<std::string> broken;
    scene.ForEachState([&](const PowerCutFileSystem::State& state, TestPlatform& after) {
      const Values found = ReadBack(after);
      if (found != kBefore && found != GetParam().after) broken.push_back(state.moment);
      if (state.finished && found != GetParam().after) lost->push_back(state.moment);
    });
    return broken;
  }
};

TEST_P(PowerCutTest, LeavesTheOldOrTheNewContentWholeInEitherMode) {
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "full durability" : "normal durability");
    const std::unique_ptr<PowerCutScene> scene = Run(full, true);
    ASSERT_GT(scene->recorded->events(), 0u);
    // The record agrees with the files: with nothing lost, it gives what they hold now.
    EXPECT_EQ(scene->ReadNow(kData), scene->before.prefix.Read(kData));
    std::vector<std::string> lost;
    EXPECT_EQ(Broken(*scene, &lost), std::vector<std::string>());
    // A rewrite waits for the disk in either mode; appends and inscriptions only in full.
    if (full || std::string(GetParam().what).starts_with("rewrite")) {
      EXPECT_EQ(lost, std::vector<std::string>());
    }
  }
}

TEST_P(PowerCutTest, WithoutItsFlushesAPowerCutCostsTheWrite) {
  const std::unique_ptr<PowerCutScene> scene = Run(true, false);
  std::vector<std::string> lost;
  const std::vector<std::string> broken = Broken(*scene, &lost);
  // A rewrite leaves an empty databank; an append or inscription loses what it acknowledged.
  EXPECT_FALSE(broken.empty() && lost.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Writes, PowerCutTest,
    ::testing::Values(Write{"rewrite by the standard method",
                            [](Databank& db) { db.Set(kData, "beta", "a much longer value"); },
                            {{"alpha", "1"}, {"beta", "a much longer value"}, {"gamma", "3"}}},
                      Write{"rewrite removing an entry",
                            [](Databank& db) { db.RemoveEntry(kData, "beta"); },
                            {{"alpha", "1"}, {"gamma", "3"}}},
                      Write{"append of a new key",
                            [](Databank& db) { db.Set(kData, "delta", "4"); },
                            {{"alpha", "1"}, {"beta", "two"}, {"gamma", "3"}, {"delta", "4"}}},
                      Write{"inscription of a value as long",
                            [](Databank& db) { db.Set(kData, "beta", "six"); },
                            {{"alpha", "1"}, {"beta", "six"}, {"gamma", "3"}}}),
    [](const ::testing::TestParamInfo<Write>& info) {
      std::string name;
      for (const char c : std::string(info.param.what)) {
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      }
      return name;
    });

}  // namespace
}  // namespace qen::databank
