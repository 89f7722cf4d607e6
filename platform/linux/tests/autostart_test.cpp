// Start at log-on: an XDG autostart entry that names this program, written whole and taken out
// again; either twice in a row is harmless.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <qen/error.h>
#include "platform/autostart.h"

namespace qen::platform {
namespace {

// Points HOME at a scratch folder named after the process id and clears XDG_CONFIG_HOME, so that
// SetAutostart writes below that folder; the destructor puts both variables back before it removes
// the folder.
class AutostartTest : public ::testing::Test {
 protected:
  AutostartTest() {
    dir_ = std::filesystem::temp_directory_path() / ("tovik-autostart-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    // The values are copied into strings because setenv and unsetenv may invalidate the pointer
    // getenv returned. An empty string stands for unset, so a variable that was set but empty
    // comes back as unset.
    if (const char* v = getenv("XDG_CONFIG_HOME")) saved_config_ = v;
    if (const char* v = getenv("HOME")) saved_home_ = v;
    unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", dir_.c_str(), 1);
  }
  ~AutostartTest() override {
    if (saved_home_.empty()) {
      unsetenv("HOME");
    } else {
      setenv("HOME", saved_home_.c_str(), 1);
    }
    if (!saved_config_.empty()) setenv("XDG_CONFIG_HOME", saved_config_.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path Entry() const { return dir_ / ".config/autostart/tovik.desktop"; }

  std::filesystem::path dir_;
  std::string saved_config_, saved_home_;
};

TEST_F(AutostartTest, OnWritesAnEntryNamingThisProgramAndOffTakesItOut) {
  EXPECT_NE(SetAutostart(true).find(Entry().string()), std::string::npos);
  std::ifstream in(Entry());
  std::stringstream content;
  content << in.rdbuf();
  // One search for the joined text also checks that these three lines follow each other in this
  // order.
  EXPECT_NE(content.str().find("[Desktop Entry]\nType=Application\nName=Tovik\n"),
            std::string::npos);
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  EXPECT_NE(content.str().find("Exec=\"" + exe + "\"\n"), std::string::npos) << content.str();
  EXPECT_FALSE(std::filesystem::exists(Entry().string() + ".new"));

  SetAutostart(true);  // again: the same entry
  // The texts tell the two cases apart: the first call finds an entry to take out, the second
  // finds none and still does not throw.
  EXPECT_NE(SetAutostart(false).find("no longer"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Entry()));
  EXPECT_NE(SetAutostart(false).find("was not started"), std::string::npos);
}

TEST_F(AutostartTest, ConfigHomeIsHonouredAndAnUnwritableOneIsAFailure) {
  setenv("XDG_CONFIG_HOME", (dir_ / "cfg").c_str(), 1);
  SetAutostart(true);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "cfg/autostart/tovik.desktop"));
  std::ofstream(dir_ / "file") << "x";
  // No folder can be made below a regular file, whatever the user's rights, so this fails even for
  // root.
  setenv("XDG_CONFIG_HOME", (dir_ / "file").c_str(), 1);  // a file where a folder must be
  EXPECT_THROW(SetAutostart(true), SystemError);
}

}  // namespace
}  // namespace qen::platform
