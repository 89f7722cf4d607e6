/*
 * Runs a program as a child process and follows it by polling. The constructor starts it, and
 * Running() alone collects its exit status, which Wait() and the destructor rely on.
 */
#include "agent/e2e/tovik_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tovik::agent {

TovikProcess::TovikProcess(const std::vector<std::string>& argv,
                           const std::vector<std::pair<std::string, std::string>>& extra_env,
                           const std::string& stderr_path) {
  std::vector<std::string> env_strings;
  // An inherited variable is dropped when extra_env names it, so the child sees one value.
  // Comparing the "=" too keeps TEMP from matching TEMPDIR.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : extra_env) {
      if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    }
    if (!replaced) env_strings.push_back(entry);
  }
  for (const auto& [name, value] : extra_env) env_strings.push_back(name + "=" + value);
  // These pointers refer into env_strings, which must not change until the spawn.
  std::vector<char*> envp;
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stderr_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  // Standard output already goes to the file, so both streams end up there.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const int rc = posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
}

TovikProcess::~TovikProcess() {
  if (Running()) {
    kill(pid_, SIGKILL);
    Wait(5);
  }
}

bool TovikProcess::Running() {
  // Once reaped, the process ID may belong to another process, so it is neither waited for nor
  // signalled again.
  if (reaped_) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    // An end by a signal counts as -1.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  return r == 0;
}

void TovikProcess::Terminate() {
  if (Running()) kill(pid_, SIGTERM);
}

int TovikProcess::Wait(double seconds) {
  WaitUntil(seconds, [this] { return !Running(); });
  // Also -1 when time runs out with the child still running.
  return reaped_ ? status_ : -1;
}

bool WaitUntil(double seconds, const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
  // The condition is tested before the deadline, so even zero seconds gives it one try.
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tovik::agent
