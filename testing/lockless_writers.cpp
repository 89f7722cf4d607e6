// Programs that take no lock beside our own, for the multi-process tests.
#include "testing/lockless_writers.h"

#include <thread>

#include "testing/test_platform.h"

namespace tovik::testing {

bool PlainAppendsMayMeet() {
  static const bool may_meet = [] {
    TestPlatform probe;
    // The two go together: a file that moves while held is a POSIX file system, whose plain
    // appends are atomic.
    return HeldFileMoves(probe.real_fs, "C:\\Probe");
  }();
  return may_meet;
}

std::optional<Program> ShellAppends(const std::string& shell, const std::string& host_path,
                                    const std::string& format, int count) {
  if (shell.empty()) return std::nullopt;
  std::string numbers;
  for (size_t at = format.find("%d"); at != std::string::npos; at = format.find("%d", at + 2)) {
    numbers += " $i";
  }
  // printf -- : a format that begins with "---" is no option.
  return Program{{shell, "-c",
                  "i=0; while [ $i -lt " + std::to_string(count) + " ]; do printf -- '" + format +
                      "'" + numbers + " >> \"$0\"; i=$((i+1)); done",
                  host_path},
                 ""};
}

std::vector<ChildResult> RunPrograms(const std::vector<Program>& programs, bool turns,
                                     const ExtraEnv& env) {
  std::vector<ChildResult> results(programs.size());
  if (turns) {
    for (size_t i = 0; i < programs.size(); ++i) {
      results[i] = RunChild(programs[i].first, programs[i].second, env);
    }
    return results;
  }
  std::vector<std::thread> threads;
  for (size_t i = 0; i < programs.size(); ++i) {
    threads.emplace_back(
        [&, i] { results[i] = RunChild(programs[i].first, programs[i].second, env); });
  }
  for (std::thread& thread : threads) thread.join();
  return results;
}

}  // namespace tovik::testing
