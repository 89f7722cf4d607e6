// Starting programs on Linux: directly with posix_spawn, never through a shell.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <qen/error.h>
#include "common/text.h"
#include "platform/linux/posix.h"

extern char** environ;

namespace qen::platform {

namespace {

bool EndsWithExe(const std::string& path) {
  return path.size() >= 4 &&
         text::EqualsIgnoreCase(std::string_view(path).substr(path.size() - 4), ".exe");
}

// Collects a child when it ends, without touching how the rest of the program treats SIGCHLD
// or other children: a detached thread waits for exactly this process.
void ReapWhenDone(pid_t pid) {
  std::thread([pid] {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

void PosixProcessStarter::Start(const std::string& command_line, int window_style) {
  std::vector<std::string> args = SplitCommandLine(command_line);
  if (args.empty() || args[0].empty()) {
    throw SystemError("StartProcess", command_line, "no program named");
  }
  const std::string program = args[0];
  // A program registered as "X.EXE" may stand on Linux as "X".
  std::string chosen = program;
  if (!fs_.Exists(chosen) && EndsWithExe(chosen)) {
    const std::string bare = chosen.substr(0, chosen.size() - 4);
    if (fs_.Exists(bare)) chosen = bare;
  }
  if (!fs_.Exists(chosen)) {
    throw SystemError("StartProcess", program, std::strerror(ENOENT), SystemError::Kind::kNotFound);
  }
  const std::string host = fs_.HostPath(chosen);
  if (access(host.c_str(), X_OK) != 0) {
    throw SystemError("StartProcess", program, std::strerror(errno));
  }
  args[0] = host;

  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const std::string style = "QEN_WINDOW_STYLE=" + std::to_string(window_style);
  std::vector<char*> envp;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "QEN_WINDOW_STYLE=", 17) != 0) envp.push_back(*e);
  }
  envp.push_back(const_cast<char*>(style.c_str()));
  envp.push_back(nullptr);

  // The child starts with no blocked signals and the usual signal actions, whatever this
  // program (or its toolkit) has changed for itself.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // As on Windows, where a started program does not inherit its starter's handles, the child
  // neither reads the starter's input nor writes into its output (a protocol such as qen
  // batch's would be broken by a line of Upkeep's); its errors still reach standard error.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, host.c_str(), &files, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (error != 0) throw SystemError("StartProcess", program, std::strerror(error));
  ReapWhenDone(pid);
}

}  // namespace qen::platform
