// The real tovik program as a child process for end-to-end tests: started with extra
// environment variables, its standard error kept in a file, waited for with a deadline and
// killed when a test gives up on it.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace tovik::agent {

class TovikProcess {
 public:
  // Starts argv[0] with the test's environment plus extra_env; standard output and standard
  // error go to the host file stderr_path.
  TovikProcess(const std::vector<std::string>& argv,
               const std::vector<std::pair<std::string, std::string>>& extra_env,
               const std::string& stderr_path);
  ~TovikProcess();  // kills the process when it still runs
  TovikProcess(const TovikProcess&) = delete;
  TovikProcess& operator=(const TovikProcess&) = delete;

  // Waits up to the given seconds for the process to end; its exit status, or -1 when it was
  // still running (or ended by a signal).
  int Wait(double seconds);
  bool Running();
  // Asks the process to end (SIGTERM).
  void Terminate();

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

// Polls the condition every 20 ms until it holds or the seconds have passed.
bool WaitUntil(double seconds, const std::function<bool()>& condition);

}  // namespace tovik::agent
