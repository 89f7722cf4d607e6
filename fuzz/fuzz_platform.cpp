/*
 * Builds a throwaway drive tree in the host's temporary folder and joins it with stub services
 * into the Platform that harnesses run the libraries on. The constructor lays out folders, links
 * and FileLoc, makes the file services over them, then the stubs, and last the Platform put
 * together from these. Harnesses place inputs with WriteFile and can empty the working folders
 * with Clean between inputs; the destructor deletes the tree.
 */
#include "fuzz/fuzz_platform.h"

#include <filesystem>
#include <fstream>
#include <random>

#include <qen/error.h>

namespace tovik::fuzz {

namespace {

class SteppingClock : public qen::platform::Clock {
 public:
  float SecondsSinceMidnight() override {
    seconds_ += 1;
    // Keeps a reading below one day: 86399 is followed by 0, and a Sleep past midnight also reads
    // as 0 next, whatever its excess.
    if (seconds_ >= 86400) seconds_ = 0;
    return static_cast<float>(seconds_);
  }
  qen::platform::DateTime Now() override { return {2004, 12, 31, 13, 5, 9}; }
  void Sleep(double seconds) override { seconds_ += seconds; }

 private:
  // 13:05:09 in seconds (13 * 3600 + 5 * 60 + 9), the time of day Now() gives.
  double seconds_ = 47109;
};

class FixedEnvironment : public qen::platform::Environment {
 public:
  std::string Get(const std::string& name) override { return name == "TEMP" ? "C:\\TEMP" : ""; }
  std::string ProgramDirectory() override { return "C:\\Prog"; }
  std::string ExecutableName() override { return "fuzz"; }
  std::string HostName() override { return "fuzz"; }
};

class NoProcesses : public qen::platform::ProcessStarter {
 public:
  void Start(const std::string& command_line, int) override {
    throw qen::SystemError("StartProcess", command_line, "no processes while fuzzing");
  }
};

class NoWarnings : public qen::platform::WarningBox {
 public:
  void ShowWarning(const std::string&, const std::string&) override {}
};

class NoEvents : public qen::platform::EventPump {
 public:
  void ProcessPendingEvents() override {}
};

}  // namespace

FuzzPlatform::FuzzPlatform() {
  namespace fs = std::filesystem;
  std::random_device random;
  dir_ = (fs::temp_directory_path() / ("tovik-fuzz-" + std::to_string(random()))).string();
  fs::create_directories(dir_ + "/drive_c/q");
  fs::create_directories(dir_ + "/drive_c/TEMP");
  fs::create_directories(dir_ + "/drive_c/Prog");
  fs::create_directories(dir_ + "/dosdevices");
  fs::create_directories(dir_ + "/drive_other");
  // Every other letter, Z: among them, leads into the prefix.
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    if (letter == 'c') continue;
    fs::create_directory_symlink(dir_ + "/drive_other",
                                 dir_ + "/dosdevices/" + std::string(1, letter) + ":");
  }
  // The temporary stream closes at the end of this statement, so FileLoc is complete before
  // MakeServices runs.
  std::ofstream(dir_ + "/drive_c/FileLoc", std::ios::binary)
      << "Temporary path=C:\\TEMP\r\nQENC PO Input=C:\\q\\PO.POF\r\nSTATUS=C:\\TEMP\\STATUS\r\n";
  services_ = qen::platform::MakeServices(qen::platform::ServicesOptions::OnDrives(dir_));
  clock_ = std::make_unique<SteppingClock>();
  env_ = std::make_unique<FixedEnvironment>();
  processes_ = std::make_unique<NoProcesses>();
  warnings_ = std::make_unique<NoWarnings>();
  events_ = std::make_unique<NoEvents>();
  // fs() goes through services_ and the stubs are dereferenced here, so all of them must exist by
  // now.
  platform_ = std::make_unique<qen::platform::Platform>(
      qen::platform::Platform{fs(), *clock_, *env_, *processes_, *warnings_, *events_});
}

FuzzPlatform& FuzzPlatform::Shared() {
  static FuzzPlatform platform;
  return platform;
}

FuzzPlatform::~FuzzPlatform() {
  std::error_code ignored;
  // Links are deleted without being followed, and the error code keeps a failure from throwing out
  // of the destructor.
  std::filesystem::remove_all(dir_, ignored);
}

std::string FuzzPlatform::Host(const std::string& windows_path) {
  return fs().HostPath(windows_path);
}

void FuzzPlatform::WriteFile(const std::string& windows_path, const std::string& bytes) {
  std::ofstream(Host(windows_path), std::ios::binary | std::ios::trunc) << bytes;
}

void FuzzPlatform::Clean() {
  namespace fs = std::filesystem;
  for (const char* folder : {"/drive_c/q", "/drive_c/TEMP"}) {
    std::error_code ignored;
    // With the error code, a folder that cannot be opened gives an empty loop instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(dir_ + folder, ignored)) {
      fs::remove_all(entry.path(), ignored);
    }
  }
}

}  // namespace tovik::fuzz
