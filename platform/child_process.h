// Runs a program of the project as a child process for end-to-end tests: feeds its standard
// input, collects its output and exit status. Extra environment variables are added to the
// test's own environment.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qen::platform {

struct ChildResult {
  int exit_code = -1;  // -1 when it did not exit normally
  // What it wrote, its lines ending in "\n" (the CR of a Windows program's CR LF dropped).
  std::string out;
  std::string err;
};

using ExtraEnv = std::vector<std::pair<std::string, std::string>>;

ChildResult RunChild(const std::vector<std::string>& argv, const std::string& input,
                     const ExtraEnv& extra_env = {});

// A program left running beside the test (the agent, say): its standard input is the host file
// input_path (empty when none is given), its standard output and error go to the host file
// output_path. Killed when the test gives up.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const ExtraEnv& extra_env,
                    const std::string& output_path, const std::string& input_path = "");
  ~BackgroundProcess();  // kills the process when it still runs
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  bool Running();
  // Asks the process to end, as the system asks (Linux: SIGTERM; Windows: WM_CLOSE to its
  // windows).
  void Terminate();
  // Ends the process at once, wherever it stands (SIGKILL, TerminateProcess), and reaps it.
  void Kill();
  // Waits up to the given seconds for the process to end; its exit status, or -1 when it was
  // still running (or was ended from outside).
  int Wait(double seconds);

 private:
  std::intptr_t process_ = -1;  // the system's id or handle of the process
  bool reaped_ = false;
  bool killed_ = false;  // ended by Kill(): it has no exit status of its own
  int status_ = -1;
};

// Polls the condition every 20 ms until it holds or the seconds have passed.
bool WaitUntil(double seconds, const std::function<bool()>& condition);

}  // namespace qen::platform
