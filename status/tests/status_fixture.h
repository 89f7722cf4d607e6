// A status registry over a temporary drive, with a clock that tests control and a scripted
// "Upkeep" that answers the size guard the way the real maintenance program does: it registers
// as running, may shrink the STATUS databank, and registers as not running, each at a chosen
// moment after it was started.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qen/databank.h>
#include <qen/interface_files.h>
#include <qen/status_registry.h>
#include "testing/test_platform.h"

namespace qen::status {

// A fake clock that also lets a script run whenever somebody sleeps on it.
class ScriptedClock : public tovik::testing::FakeClock {
 public:
  void Sleep(double seconds) override {
    FakeClock::Sleep(seconds);
    if (on_sleep) on_sleep();
  }
  std::function<void()> on_sleep;
};

inline constexpr const char* kStatus = "C:\\Temp\\STATUS";
inline constexpr const char* kUpkeepPath = "C:\\Up\\upkeep.EXE";
inline constexpr const char* kLog = "C:\\Prog\\STATUS.log";

// Lines (each given without its CR LF) joined with CR LF, then filler lines without "=" up to
// exactly size bytes (when size is not 0).
std::string Databank(const std::vector<std::string>& lines, size_t size = 0);

class StatusTest : public ::testing::Test {
 protected:
  StatusTest();

  // Writes a root databank with "Temporary path" = C:\Temp and, when given, "STATUS".
  void WriteRoot(const std::string& status_path = kStatus);
  void WriteStatus(const std::string& content) { tp.prefix.Write(kStatus, content); }
  std::string ReadStatus() { return tp.prefix.Read(kStatus); }
  int64_t StatusSize() { return static_cast<int64_t>(ReadStatus().size()); }
  // What a fresh program reads (no caches of ours in the way).
  std::string QueryFresh(const std::string& name, const std::string& key);
  // The texts of the STATUS.log lines (after the time stamp and "| ").
  std::vector<std::string> LogTexts();
  bool LogExists() { return tp.prefix.Exists(kLog); }

  tovik::testing::TestPlatform tp;
  ScriptedClock clock;
  tovik::testing::FakeEventPump events{clock};
  platform::Platform platform{tp.fs, clock, tp.env, tp.processes, tp.warnings, events};
  databank::Databank data{tp.fs, clock, tp.env};
  interface_files::InterfaceFiles files{data, tp.fs, clock, tp.env};
  StatusRegistry status{data, files, platform};
  std::vector<std::string> reports;
};

// The scripted maintenance program. Times are seconds after its start; a negative time never
// comes. It keeps the STATUS databank as its two entries followed by filler.
struct FakeUpkeep {
  FakeUpkeep(tovik::testing::TempPrefix& prefix, ScriptedClock& clock,
             tovik::testing::FakeProcessStarter& processes, tovik::testing::FakeEventPump& events,
             size_t size);
  ~FakeUpkeep();
  FakeUpkeep(const FakeUpkeep&) = delete;
  FakeUpkeep& operator=(const FakeUpkeep&) = delete;

  double registers_after = 0;
  double finishes_after = 2;
  size_t shrinks_to = 0;  // 0: leaves the size as it is
  // How long its final rewrite keeps the databank away (moved aside under a swap name).
  double rewrite_seconds = 0;
  bool rewrite_removes = false;  // the file is missing meanwhile (else it stands empty)

  bool started() const { return start_time >= 0; }
  double start_time = -1;
  double finish_time = -1;
  int starts = 0;

 private:
  void Write(const std::string& running);
  void Tick();

  tovik::testing::TempPrefix& prefix_;
  ScriptedClock& clock_;
  tovik::testing::FakeProcessStarter& processes_;
  tovik::testing::FakeEventPump& events_;
  size_t size_;
  bool registered_ = false;
  bool rewriting_ = false;
};

}  // namespace qen::status
