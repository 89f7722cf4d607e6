// Windows paths to host paths and back, through the drive prefix and dosdevices links.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/posix.h"
#include "testing/test_platform.h"

namespace qen::platform {
namespace {

std::string Canonical(const std::string& path) { return std::filesystem::canonical(path).string(); }

class DriveMapTest : public ::testing::Test {
 protected:
  DriveMapTest() {
    base = Canonical(prefix.host_dir());
    shared = base + "/shared";
    std::filesystem::create_directories(shared);
    std::filesystem::create_directories(base + "/dosdevices");
    std::filesystem::create_directory_symlink(shared, base + "/dosdevices/d:");
    // A relative link, as Wine writes them.
    std::filesystem::create_directories(base + "/elsewhere");
    std::filesystem::create_directory_symlink("../elsewhere", base + "/dosdevices/e:");
  }
  tovik::testing::TempPrefix prefix;
  std::string base;
  std::string shared;
};

TEST_F(DriveMapTest, WindowsPathsGiveHostPaths) {
  DriveMap drives(base);
  const std::string c = base + "/drive_c";
  struct Case {
    std::string windows, host;
  };
  const Case cases[] = {
      {"C:\\FileLoc", c + "/FileLoc"},
      {"c:/TEMP/STATUS", c + "/TEMP/STATUS"},
      {"C:\\Prog\\\\STATUS", c + "/Prog/STATUS"},  // a doubled separator counts once
      {"C:\\TEMP\\", c + "/TEMP"},
      {"C:\\", c},
      {"C:", c},
      {"C:\\a\\.\\b", c + "/a/b"},
      {"C:\\a\\..\\..\\..\\b", c + "/b"},  // never above the drive's root
      {"\\Tovik.cfg", c + "/Tovik.cfg"},   // no drive: the root of C:
      {"rel\\x.txt", c + "/rel/x.txt"},
      {"D:\\Shared\\Tovik.cfg", shared + "/Shared/Tovik.cfg"},
      {"d:\\", shared},
      {"E:\\x", base + "/elsewhere/x"},
      {"Z:\\tmp\\a.POF", "/tmp/a.POF"},
      {"z:\\", "/"},
      {"Z:\\..\\etc", "/etc"},
      {"Q:\\x", base + "/dosdevices/q:/x"},  // not mapped: a path that does not exist
  };
  for (const Case& k : cases) EXPECT_EQ(drives.ToHost(k.windows), k.host) << k.windows;
  EXPECT_TRUE(std::filesystem::is_directory(c)) << "C: is made on first use";
}

TEST_F(DriveMapTest, HostPathsGiveWindowsPathsThroughTheLongestMatch) {
  DriveMap drives(base);
  struct Case {
    std::string host, windows;
  };
  const Case cases[] = {
      {base + "/drive_c/Prog/STATUS", "C:\\Prog\\STATUS"},
      {base + "/drive_c", "C:\\"},
      {base + "/drive_c/", "C:\\"},
      {shared + "/x/y", "D:\\x\\y"},
      {base + "/elsewhere", "E:\\"},
      {base + "/drive_cx/a", "Z:" + base + "/drive_cx/a"},  // a longer name is no match
      {"/", "Z:\\"},
      {"/tmp//a/./b/../c", "Z:\\tmp\\a\\c"},
  };
  for (const Case& k : cases) {
    std::string expected = k.windows;
    if (expected.rfind("Z:/", 0) == 0) {
      for (char& ch : expected) ch = ch == '/' ? '\\' : ch;
    }
    EXPECT_EQ(drives.ToWindows(k.host), expected) << k.host;
  }
}

// Network shares: "\\\\server\\share" is dosdevices/unc/server/share, its names matched ignoring
// case as a drive's letter is; an unmapped share names the link to make, and no name of a
// computer or share climbs out of dosdevices/unc.
TEST_F(DriveMapTest, NetworkPathsGoThroughTheUncFolder) {
  const std::string unc = base + "/dosdevices/unc";
  const std::string family = base + "/family";
  std::filesystem::create_directories(unc + "/Server");
  std::filesystem::create_directories(family);
  std::filesystem::create_directory_symlink(family, unc + "/Server/Fam");
  std::filesystem::create_directories(unc + "/nas/public");  // a folder serves as well as a link
  DriveMap drives(base);
  struct Case {
    std::string windows, host;
  };
  const Case cases[] = {
      {"\\\\Server\\Fam\\a.txt", family + "/a.txt"},
      {"\\\\server\\fam\\Sub\\a.txt", family + "/Sub/a.txt"},  // the share as any case
      {"//SERVER/FAM/x", family + "/x"},
      {"\\\\server\\fam\\..\\..\\x", family + "/x"},  // never above the share
      {"\\\\server\\fam", family},
      {"\\\\nas\\PUBLIC\\x", unc + "/nas/public/x"},
      {"\\\\?\\UNC\\server\\fam\\x", family + "/x"},
      {"\\\\server\\other\\x", unc + "/server/other/x"},  // not mapped: the link to make
      {"\\\\other\\fam\\x", unc + "/other/fam/x"},
      {"\\\\..\\..\\etc", unc + "/%2E%2E/%2E%2E/etc"},  // stays inside dosdevices/unc
      {"\\\\server\\..\\x", unc + "/server/%2E%2E/x"},
  };
  for (const Case& k : cases) EXPECT_EQ(drives.ToHost(k.windows), k.host) << k.windows;
  // And back: a host path inside a share is that share's network path.
  EXPECT_EQ(drives.ToWindows(family + "/x/y"), "\\\\Server\\Fam\\x\\y");
  EXPECT_EQ(drives.ToWindows(unc + "/nas/public"), "\\\\nas\\public\\");
}

TEST_F(DriveMapTest, RelativeHostPathsStartAtTheWorkingDirectory) {
  DriveMap drives(base);
  const std::string cwd = std::filesystem::current_path().string();
  std::string expected = "Z:" + cwd + "/sub";
  for (char& ch : expected) ch = ch == '/' ? '\\' : ch;
  if (cwd.rfind(base, 0) == 0) GTEST_SKIP() << "working directory inside the prefix";
  EXPECT_EQ(drives.ToWindows("sub"), expected);
}

TEST_F(DriveMapTest, ZCanBeMappedElsewhere) {
  std::filesystem::create_directory_symlink(shared, base + "/dosdevices/z:");
  DriveMap drives(base);
  EXPECT_EQ(drives.ToHost("Z:\\a"), shared + "/a");
  EXPECT_EQ(drives.ToWindows(shared + "/a"), "D:\\a");  // the first letter among equals
}

// Lookups under a mapped drive start from its root folder, held open; the pair must name the
// very file the host path names.
TEST_F(DriveMapTest, LookupsStartAtTheDrivesRootFolder) {
  DriveMap drives(base);
  const std::string c = base + "/drive_c";
  std::filesystem::create_directories(c + "/a");
  std::filesystem::create_directories(shared + "/x");
  for (const std::string& file : {c + "/a/b.txt", shared + "/x/y.txt"}) {
    std::FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  struct Case {
    std::string windows;
    bool below_root;  // the lookup starts from a held folder
    std::string rest;
  };
  const Case cases[] = {
      {"C:\\a\\b.txt", true, "a/b.txt"},
      {"C:\\a\\..\\a\\b.txt", true, "a/b.txt"},
      {"C:\\", true, "."},
      {"D:\\x\\y.txt", true, "x/y.txt"},
      {"Z:\\tmp", false, "/tmp"},
      {"Q:\\x", false, base + "/dosdevices/q:/x"},
  };
  for (const Case& k : cases) {
    DriveMap::LookupStart at{};
    const std::string host = drives.ToHostRef(k.windows, &at);
    EXPECT_EQ(at.folder != AT_FDCWD, k.below_root) << k.windows;
    EXPECT_EQ(std::string(at.rest), k.rest) << k.windows;
    struct stat by_pair {
    }, by_path{};
    const bool pair_found = fstatat(at.folder, at.rest, &by_pair, 0) == 0;
    const bool path_found = stat(host.c_str(), &by_path) == 0;
    EXPECT_EQ(pair_found, path_found) << k.windows;
    if (pair_found && path_found) {
      EXPECT_EQ(by_pair.st_ino, by_path.st_ino) << k.windows;
    }
  }
}

// Each thread keeps its last conversion; it must never answer for another map or thread.
TEST_F(DriveMapTest, KeptConversionsBelongToTheirMapAndThread) {
  tovik::testing::TempPrefix other_prefix;
  const std::string other = Canonical(other_prefix.host_dir());
  DriveMap first(base);
  DriveMap second(other);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(first.ToHostRef("C:\\x"), base + "/drive_c/x");
    EXPECT_EQ(second.ToHostRef("C:\\x"), other + "/drive_c/x");
  }
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string windows = "C:\\t" + std::to_string(t);
      const std::string want = base + "/drive_c/t" + std::to_string(t);
      for (int i = 0; i < 2000; ++i) {
        if (first.ToHostRef(windows) != want || first.ToHost("C:\\y") != base + "/drive_c/y") {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(DefaultPrefixTest, FollowsQenPrefix) {
  const char* old = getenv("QEN_PREFIX");
  const std::string saved = old ? old : "";
  setenv("QEN_PREFIX", "/some/where", 1);
  EXPECT_EQ(DefaultPrefix(), "/some/where");
  unsetenv("QEN_PREFIX");
  if (const char* home = getenv("HOME")) {
    EXPECT_EQ(DefaultPrefix(), std::string(home) + "/.local/share/qen");
  }
  if (old) setenv("QEN_PREFIX", saved.c_str(), 1);
}

TEST(EnvironmentTest, HostPathValuesAreShownInWindowsForm) {
  tovik::testing::TempPrefix prefix;
  DriveMap drives(prefix.host_dir());
  PosixEnvironment env(drives);
  setenv("TOVIK_TEST_TEMP", "/tmp", 1);
  setenv("TOVIK_TEST_WINDOWS", "C:\\TEMP", 1);
  unsetenv("TOVIK_TEST_UNSET");
  EXPECT_EQ(env.Get("TOVIK_TEST_TEMP"), "Z:\\tmp");
  EXPECT_EQ(env.Get("TOVIK_TEST_WINDOWS"), "C:\\TEMP");
  EXPECT_EQ(env.Get("TOVIK_TEST_UNSET"), "");
  unsetenv("TOVIK_TEST_TEMP");
  unsetenv("TOVIK_TEST_WINDOWS");
}

// Unset, TEMP and TMP name the user's temporary folder inside the prefix (made on first use), so
// that separate prefixes never share swap files or a STATUS databank; set, they stand.
TEST(EnvironmentTest, TemporaryFolderIsThePrefixsOwnWhenUnset) {
  const char* user = getenv("USER");
  const std::string saved_user = user != nullptr ? user : "";
  std::vector<std::pair<std::string, std::string>> saved;
  for (const char* name : {"TEMP", "TMP"}) {
    if (const char* v = getenv(name)) saved.emplace_back(name, v);
    unsetenv(name);
  }
  setenv("USER", "ann", 1);
  tovik::testing::TempPrefix prefix;
  DriveMap drives(prefix.host_dir());
  PosixEnvironment env(drives);
  EXPECT_EQ(env.Get("TEMP"), "C:\\users\\ann\\Temp");
  EXPECT_EQ(env.Get("TMP"), env.Get("TEMP"));
  EXPECT_TRUE(std::filesystem::is_directory(prefix.Host("C:\\users\\ann\\Temp")));
  setenv("TEMP", "D:\\Scratch", 1);
  EXPECT_EQ(env.Get("TEMP"), "D:\\Scratch");
  unsetenv("TEMP");
  for (const auto& [name, value] : saved) setenv(name.c_str(), value.c_str(), 1);
  if (user != nullptr) {
    setenv("USER", saved_user.c_str(), 1);
  } else {
    unsetenv("USER");
  }
}

// The program directory is per family (per prefix): an executable that only Z: reaches (a build
// folder, an installed /usr/bin) gets a folder in the prefix's VirtualStore, with a link that
// starts it; one inside the prefix keeps its own folder.
TEST_F(DriveMapTest, ProgramDirectoryIsInsideThePrefix) {
  DriveMap drives(base);
  PosixEnvironment env(drives);
  std::filesystem::create_directories(base + "/drive_c/Apps");
  std::filesystem::create_directories(shared + "/bin");
  char outside_template[] = "/tmp/tovik-build-XXXXXX";
  ASSERT_NE(mkdtemp(outside_template), nullptr);
  const std::string outside = outside_template;
  struct Case {
    std::string exe, directory;
  };
  std::string store = "C:\\VirtualStore" + outside;
  for (char& ch : store) ch = ch == '/' ? '\\' : ch;
  const Case cases[] = {
      {base + "/drive_c/Apps/tovik", "C:\\Apps"},
      {shared + "/bin/tovik", "D:\\bin"},  // a drive mapped in dosdevices is the prefix's own
      {outside + "/tovik", store},
      {"/usr/bin/tovik", "C:\\VirtualStore\\usr\\bin"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(env.ProgramDirectoryOf(c.exe), c.directory) << c.exe;
  }
  // The path registered for the program (directory + name) leads back to it, and nothing was
  // written beside the executable outside the prefix.
  EXPECT_EQ(std::filesystem::read_symlink(prefix.Host(store + "\\tovik")), outside + "/tovik");
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  std::filesystem::remove_all(outside);

  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_EQ(env.ProgramDirectory(), env.ProgramDirectoryOf(self));
  EXPECT_EQ(env.ExecutableName(), std::filesystem::path(self).stem().string());
  EXPECT_FALSE(env.HostName().empty());
}

}  // namespace
}  // namespace qen::platform
