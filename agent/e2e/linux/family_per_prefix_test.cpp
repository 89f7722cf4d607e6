// Two families on one computer, each in its own drive prefix, running the same build of tovik at
// once: each agent records its own files in its own prefix, neither sees the other's features
// or inbox, and nothing is written beside the executable that both share.
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/child_process.h"
#include "testing/test_platform.h"

namespace tovik::agent {
namespace {

inline constexpr double kDeadlineSeconds = 20;
inline constexpr const char* kQueue = "C:\\QENC\\PO.POF";

std::set<std::string> FolderContent(const std::filesystem::path& folder) {
  std::set<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(folder))
    names.insert(item.path().filename().string());
  return names;
}

// One family: a prefix whose root databank names only the function server's queue, so the
// agent's first start records the defaults for everything else.
struct Family {
  explicit Family(const std::string& local_id) {
    prefix.Write("C:\\FileLoc", std::string("QENC PO Input=") + kQueue + "\r\n");
    prefix.Write("C:\\users\\tovik\\Temp\\STATUS", "Local ID=" + local_id + "\r\n");
    prefix.Write(kQueue, "");
  }
  testing::ExtraEnv Environment() {
    return {{"QEN_PREFIX", prefix.host_dir()},
            {"QT_QPA_PLATFORM", "offscreen"},
            {"USER", "tovik"},
            {"TEMP", ""}};
  }
  // A root databank value as the agent recorded it ("" until it has).
  std::string Root(const std::string& key) { return prefix.Value("C:\\FileLoc", key); }
  void Send(const std::string& message) {
    std::ofstream(prefix.Host(Root("Tovik interface")), std::ios::binary | std::ios::app)
        << "--- Entry by VMR Default on 12-31-2004 13:05:09.5\r\nSET SOURCE = PC-1\r\n"
        << message << "\r\n";
  }
  std::string WaitForQueueEntry(size_t n) {
    std::vector<std::string> entries;
    testing::WaitUntil(kDeadlineSeconds,
                       [&] { return (entries = prefix.EntryBodies(kQueue)).size() >= n; });
    return entries.size() >= n ? entries[n - 1] : "";
  }
  testing::TempPrefix prefix;
};

TEST(FamilyPerPrefix, TwoPrefixesRunningOneBuildShareNothing) {
  const std::filesystem::path build_folder = std::filesystem::path(TOVIK_PATH).parent_path();
  const std::set<std::string> build_before = FolderContent(build_folder);
  Family first("10.0.0.1"), second("10.0.0.2");
  testing::BackgroundProcess one({TOVIK_PATH}, first.Environment(),
                                 first.prefix.host_dir() + "/tovik.err");
  testing::BackgroundProcess two({TOVIK_PATH}, second.Environment(),
                                 second.prefix.host_dir() + "/tovik.err");
  // Started, each has recorded its inbox, the last of its defaults.
  for (Family* family : {&first, &second}) {
    ASSERT_NE(family->WaitForQueueEntry(1), "");
    ASSERT_TRUE(testing::WaitUntil(kDeadlineSeconds,
                                   [&] { return !family->Root("Tovik interface").empty(); }));
  }

  // Each records its files in its own prefix, under the build's host path in the VirtualStore;
  // the path it registers is a link there that starts the shared executable.
  std::string store = "C:\\VirtualStore" + build_folder.string();
  for (char& ch : store) ch = ch == '/' ? '\\' : ch;
  for (Family* family : {&first, &second}) {
    EXPECT_EQ(family->Root("Tovik interface"), store + "\\Tovik.interface.POF");
    EXPECT_EQ(family->Root("Tovik Features"), store + "\\Features.Tovik.txt");
    EXPECT_EQ(std::filesystem::canonical(family->prefix.Host(store + "\\tovik")),
              std::filesystem::canonical(TOVIK_PATH));
  }

  // A feature taught to the first family is unknown to the second.
  first.prefix.Write(first.Root("Tovik Features"), "Open the mail=RUN mail.exe\r\n");
  first.Send("Open the mail");
  second.Send("?");
  EXPECT_EQ(first.WaitForQueueEntry(2), "SET SOURCE = PC-1\r\nDO RUN mail.exe\r\n");
  const std::string help = second.WaitForQueueEntry(2);
  EXPECT_NE(help.find("Tovik: Bye"), std::string::npos) << help;
  EXPECT_EQ(help.find("Open the mail"), std::string::npos) << help;
  EXPECT_EQ(first.prefix.EntryBodies(kQueue).size(), 2u);  // the help went to the second only

  first.Send("bye");
  second.Send("bye");
  EXPECT_EQ(one.Wait(kDeadlineSeconds), 0);
  EXPECT_EQ(two.Wait(kDeadlineSeconds), 0);
  EXPECT_EQ(FolderContent(build_folder), build_before);
}

}  // namespace
}  // namespace tovik::agent
