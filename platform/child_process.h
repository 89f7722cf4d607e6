// Runs a program of the project as a child process for end-to-end tests: feeds its standard
// input, collects its output and exit status. Extra environment variables are added to the
// test's own environment.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace tovik::testing {

struct ChildResult {
  int exit_code = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

using ExtraEnv = std::vector<std::pair<std::string, std::string>>;

ChildResult RunChild(const std::vector<std::string>& argv, const std::string& input,
                     const ExtraEnv& extra_env = {});

// A program left running beside the test (the agent, say): its standard input is empty, its
// standard output and error go to the host file output_path. Killed when the test gives up.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const ExtraEnv& extra_env,
                    const std::string& output_path);
  ~BackgroundProcess();  // kills the process when it still runs
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool Running();
  // Asks the process to end (SIGTERM).
  void Terminate();
  // Ends the process at once, wherever it stands (SIGKILL), and reaps it.
  void Kill();
  // Waits up to the given seconds for the process to end; its exit status, or -1 when it was
  // still running (or ended by a signal).
  int Wait(double seconds);

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

// Polls the condition every 20 ms until it holds or the seconds have passed.
bool WaitUntil(double seconds, const std::function<bool()>& condition);

}  // namespace tovik::testing
