/*
 * Builds databank texts of an exact size and plays a maintenance program against the STATUS file.
 * FakeUpkeep hangs its Tick on process starts, event pumping and clock sleeps, so its script
 * advances just when the code under test does one of these. A Tick compares the clock with the
 * start time and rewrites STATUS when a moment has come.
 */
#include "status/tests/status_fixture.h"

#include <cstdio>

namespace qen::status {

std::string Databank(const std::vector<std::string>& lines, size_t size) {
  std::string content;
  for (const std::string& line : lines) content += line + "\r\n";
  if (size == 0) return content;
  EXPECT_GE(size, content.size() + 2) << "filler needs room for at least one line";
  // A full filler line is 100 bytes. The loop stops with at most 102 bytes to go, so the last line
  // can close the gap exactly: with 20 bytes of content and size 250, two full lines leave 30,
  // filled by 28 '#' and CR LF.
  const std::string filler = std::string(98, '#') + "\r\n";
  while (size - content.size() > filler.size() + 2) content += filler;
  content += std::string(size - content.size() - 2, '#') + "\r\n";
  return content;
}

StatusTest::StatusTest() {
  tp.fs.CreateDirectories("C:\\Temp");
  status.SetReporter([this](const std::string& text) { reports.push_back(text); });
}

void StatusTest::WriteRoot(const std::string& status_path) {
  std::string root = "Temporary path=C:\\Temp\r\n";
  if (!status_path.empty()) root += "STATUS=" + status_path + "\r\n";
  tp.prefix.Write(databank::kRootDatabank, root);
}

std::string StatusTest::QueryFresh(const std::string& name, const std::string& key) {
  // Goes through tp.real_fs, around the tp.fs that the fixture's own objects use.
  databank::Databank fresh(tp.real_fs, clock, tp.env);
  return fresh.Query(name, key);
}

std::vector<std::string> StatusTest::LogTexts() {
  std::vector<std::string> texts;
  const std::string log = tp.prefix.Read(kLog);
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find("\r\n", start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    const size_t bar = line.find("| ");
    // A line without the bar is kept and marked, so a comparison of texts shows it instead of
    // losing it.
    texts.push_back(bar == std::string::npos ? "<no time stamp> " + line : line.substr(bar + 2));
    start = end + 2;
  }
  return texts;
}

FakeUpkeep::FakeUpkeep(tovik::testing::TempPrefix& prefix, ScriptedClock& clock,
                       tovik::testing::FakeProcessStarter& processes,
                       tovik::testing::FakeEventPump& events, size_t size)
    : prefix_(prefix), clock_(clock), processes_(processes), events_(events), size_(size) {
  Write("No");
  processes.on_start = [this](const std::string&, int) {
    ++starts;
    start_time = clock_.seconds();
    Tick();
  };
  events.on_pump = [this] { Tick(); };
  clock.on_sleep = [this] { Tick(); };
}

FakeUpkeep::~FakeUpkeep() {
  // The hooks hold this object's address and belong to objects that outlive it, so they must be
  // cleared here.
  processes_.on_start = nullptr;
  events_.on_pump = nullptr;
  clock_.on_sleep = nullptr;
}

void FakeUpkeep::Write(const std::string& running) {
  // The file holds size_ bytes while Upkeep reads No; "Yes" makes it one byte longer.
  std::string content =
      Databank({std::string("Upkeep path=") + kUpkeepPath, "Upkeep running=No"}, size_);
  content.replace(content.find("running=No"), 10, "running=" + running);
  prefix_.Write(kStatus, content);
}

void FakeUpkeep::Tick() {
  // Must come before the finish_time test below, which would return before the rewrite could end.
  if (rewriting_ && clock_.seconds() >= finish_time + rewrite_seconds) {
    rewriting_ = false;
    Write("No");
  }
  if (!started() || finish_time >= 0) return;
  const double elapsed = clock_.seconds() - start_time;
  if (!registered_ && registers_after >= 0 && elapsed >= registers_after) {
    registered_ = true;
    Write("Yes");
  }
  // Finishing needs registration first. If one long sleep passes both moments, the same Tick
  // writes "Yes" and then "No".
  if (registered_ && finishes_after >= 0 && elapsed >= finishes_after) {
    // Set before the final Write, which pads the file to size_.
    if (shrinks_to != 0) size_ = shrinks_to;
    finish_time = clock_.seconds();
    if (rewrite_seconds > 0) {
      rewriting_ = true;
      if (rewrite_removes) {
        std::remove(prefix_.Host(kStatus).c_str());
      } else {
        prefix_.Write(kStatus, "");
      }
      return;
    }
    Write("No");
  }
}

}  // namespace qen::status
