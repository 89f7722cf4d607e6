// The five caches: the rotation of their slots and which fields the invalidation compares.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "databank/internal/caches.h"

namespace qen::databank::internal {
namespace {

platform::FileStamp Stamp(int64_t size) {
  platform::FileStamp stamp;
  stamp.size = size;
  stamp.inode = 7;
  return stamp;
}

TEST(DatabankCaches, FirstStoreGoesToSlotOneAndEachReplacesTheOneThreeStoresBefore) {
  SlotRing<LineCountSlot> ring;
  EXPECT_EQ(ring.index(), 0);
  for (int32_t n = 1; n <= 4; ++n) ring.Store({"bank", Stamp(1), n});
  EXPECT_EQ(ring.index(), 1);
  EXPECT_EQ(ring.slots()[0].count, 3);
  EXPECT_EQ(ring.slots()[1].count, 4);  // the first store's slot, replaced by the fourth
  EXPECT_EQ(ring.slots()[2].count, 2);
  // The first match in the order 0, 1, 2 answers.
  const LineCountSlot* hit = ring.Find([](const LineCountSlot& s) { return s.name == "bank"; });
  ASSERT_NE(hit, nullptr);
  EXPECT_EQ(hit->count, 3);
}

TEST(DatabankCaches, ResetEmptiesAllFiveAndRestartsTheirRotation) {
  Caches caches;
  caches.read.Store({"C:\\a", Stamp(1), "k", "v"});
  caches.write.Store({"C:\\a", Stamp(1), "k", "v"});
  caches.line.Store({"a", Stamp(1), 1, {"k", "v"}});
  caches.line_count.Store({"a", Stamp(1), 3});
  caches.serial.Store({"a", Stamp(1), "Item", 4});
  caches.Reset();
  EXPECT_EQ(caches.read.index() + caches.write.index() + caches.line.index() +
                caches.line_count.index() + caches.serial.index(),
            0);
  auto never = [](const auto& slot) { return slot.stamp == Stamp(1); };
  EXPECT_EQ(caches.read.Find(never), nullptr);
  EXPECT_EQ(caches.write.Find(never), nullptr);
  EXPECT_EQ(caches.line.Find(never), nullptr);
  EXPECT_EQ(caches.line_count.Find(never), nullptr);
  EXPECT_EQ(caches.serial.Find(never), nullptr);
  // An emptied slot never matches an existing file: its stamp has no size.
  EXPECT_EQ(caches.read.slots()[1].stamp.size, -1);
}

TEST(DatabankCaches, InvalidationComparesTheNamedFieldsTrimmedIgnoringCase) {
  struct Case {
    std::string text;
    bool read, write, line, line_count, serial;  // which slot is emptied
  };
  const std::vector<Case> cases = {
      {" c:\\DATA\\A.TXT ", true, true, false, false, false},  // resolved path
      {"KEY", true, true, false, false, false},                // key of read/write slots
      {"bank", false, false, true, true, true},                // name as the caller gave it
      {"entrykey", false, false, true, false, false},          // the line slot's entry key
      {"item", false, false, false, false, true},              // the serial slot's base key
      {"value", false, false, false, false, false},            // values are not compared
  };
  for (const Case& c : cases) {
    Caches caches;
    caches.read.Store({"C:\\Data\\a.txt", Stamp(1), "key", "value"});
    caches.write.Store({"C:\\Data\\a.txt", Stamp(1), "key", "value"});
    caches.line.Store({"Bank", Stamp(1), 1, {"EntryKey", "value"}});
    caches.line_count.Store({"Bank", Stamp(1), 3});
    caches.serial.Store({"Bank", Stamp(1), "Item", 4});
    caches.Invalidate(c.text);
    EXPECT_EQ(caches.read.slots()[1].path.empty(), c.read) << c.text;
    EXPECT_EQ(caches.write.slots()[1].path.empty(), c.write) << c.text;
    EXPECT_EQ(caches.line.slots()[1].name.empty(), c.line) << c.text;
    EXPECT_EQ(caches.line_count.slots()[1].name.empty(), c.line_count) << c.text;
    EXPECT_EQ(caches.serial.slots()[1].name.empty(), c.serial) << c.text;
    EXPECT_EQ(caches.read.index(), 1) << "invalidation keeps the slot index";
  }
}

TEST(DatabankCaches, ForgetEmptiesEverySlotOfAStamp) {
  Caches caches;
  caches.read.Store({"C:\\a", Stamp(1), "k", "v"});
  caches.read.Store({"C:\\a", Stamp(2), "k", "w"});
  caches.line.Store({"a", Stamp(1), 1, {"k", "v"}});
  caches.Forget(Stamp(1));
  EXPECT_TRUE(caches.read.slots()[1].path.empty());
  EXPECT_EQ(caches.read.slots()[2].value, "w");
  EXPECT_TRUE(caches.line.slots()[1].name.empty());
}

}  // namespace
}  // namespace qen::databank::internal
