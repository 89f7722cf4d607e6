/*
 * Starts other programs, either run to completion with their output captured in memory, or left in
 * the background with their streams tied to files. Both ways build the environment and argument
 * arrays alike, start the child with posix_spawn and throw std::runtime_error when that fails.
 * RunChild feeds input and collects output in one poll loop, then reaps the child.
 * BackgroundProcess reaps its child in Running, and its other methods ask Running before they send
 * a signal, so the process id is not used once it has been collected.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace qen::platform {

namespace {

// The test's own environment with the extra variables put in (replacing same-named ones).
std::vector<std::string> ChildEnvironment(const ExtraEnv& extra_env) {
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : extra_env) {
      // The name is compared together with its "=": an extra PATH replaces "PATH=/bin" but leaves
      // "PATHEXT=x" alone.
      if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    }
    if (!replaced) env_strings.push_back(entry);
  }
  for (const auto& [name, value] : extra_env) env_strings.push_back(name + "=" + value);
  return env_strings;
}

// The null-terminated array posix_spawn takes. The pointers lead into the given strings, which
// must therefore outlive it unchanged.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ChildResult RunChild(const std::vector<std::string>& argv, const std::string& input,
                     const ExtraEnv& extra_env) {
  int in[2], out[2], err[2];
  // Close-on-exec keeps the parent's ends out of the child, which would otherwise hold its own
  // input open and never see it end. The copies that dup2 makes at 0, 1 and 2 do not carry the
  // flag.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);

  std::vector<std::string> env_strings = ChildEnvironment(extra_env);
  std::vector<char*> envp = Pointers(env_strings);
  std::vector<std::string> args = argv;
  std::vector<char*> argp = Pointers(args);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // If the parent kept the write ends of the outputs, they would never reach end of file and the
  // loop below would not finish.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }

  ChildResult result;
  size_t written = 0;
  int in_fd = in[1];
  // A blocking write of a long input would wait for the child, which may itself wait for its
  // output to be read.
  fcntl(in_fd, F_SETFL, O_NONBLOCK);
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open) {
    pollfd fds[3];
    int n = 0;
    // The set is rebuilt each turn because finished streams drop out; -1 marks one that is not
    // polled. With standard output ended, errors sit at index 0 and input at 1.
    int out_i = -1, err_i = -1, in_i = -1;
    if (out_open) {
      fds[n] = {out[0], POLLIN, 0};
      out_i = n++;
    }
    if (err_open) {
      fds[n] = {err[0], POLLIN, 0};
      err_i = n++;
    }
    if (in_fd >= 0) {
      fds[n] = {in_fd, POLLOUT, 0};
      in_i = n++;
    }
    if (poll(fds, n, -1) < 0) continue;
    if (in_i >= 0 && (fds[in_i].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t w = write(in_fd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      // A full pipe or an interrupted write leaves the rest for a later turn. Closing after the
      // last byte tells the child that its input is over.
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
    // One read a turn for each stream. A hang-up can be reported while data is still in the pipe,
    // so the stream counts as ended only once read gives no bytes.
    auto drain = [&](int index, int fd, bool& open, std::string& into) {
      if (index < 0 || !(fds[index].revents & (POLLIN | POLLHUP | POLLERR))) return;
      const ssize_t r = read(fd, buf, sizeof buf);
      if (r > 0) {
        into.append(buf, static_cast<size_t>(r));
      } else {
        open = false;
      }
    };
    drain(out_i, out[0], out_open, result.out);
    drain(err_i, err[0], err_open, result.err);
  }
  if (in_fd >= 0) close(in_fd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     const ExtraEnv& extra_env, const std::string& output_path,
                                     const std::string& input_path) {
  std::vector<std::string> env_strings = ChildEnvironment(extra_env);
  std::vector<char*> envp = Pointers(env_strings);
  std::vector<std::string> args = argv;
  std::vector<char*> argp = Pointers(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(
      &actions, 0, input_path.empty() ? "/dev/null" : input_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  // Must follow the opening of descriptor 1, which it copies: output and errors then go to the
  // same open file.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  process_ = pid;
}

BackgroundProcess::~BackgroundProcess() {
  if (Running()) {
    kill(static_cast<pid_t>(process_), SIGKILL);
    Wait(5);
  }
}

bool BackgroundProcess::Running() {
  // Once the child is collected, the system may give its id to another process, so it is not asked
  // about again.
  if (reaped_) return false;
  int status = 0;
  const pid_t r = waitpid(static_cast<pid_t>(process_), &status, WNOHANG);
  if (r == static_cast<pid_t>(process_)) {
    reaped_ = true;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  return r == 0;
}

void BackgroundProcess::Terminate() {
  if (Running()) kill(static_cast<pid_t>(process_), SIGTERM);
}

void BackgroundProcess::Kill() {
  if (Running()) kill(static_cast<pid_t>(process_), SIGKILL);
  Wait(5);
}

// The condition itself reaps the child and records its status. -1 means either that it was not
// collected in time or that it did not exit normally.
int BackgroundProcess::Wait(double seconds) {
  WaitUntil(seconds, [this] { return !Running(); });
  return reaped_ ? status_ : -1;
}

}  // namespace qen::platform
