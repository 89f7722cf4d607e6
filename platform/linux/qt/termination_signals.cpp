#include "platform/linux/qt/termination_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <stdexcept>

namespace qen::platform {

namespace {

inline constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The write end of the pipe, for the signal handler: a handler can reach nothing else, so this
// is the one piece of process-wide state, owned by the single TerminationSignals.
volatile sig_atomic_t g_write_fd = -1;

extern "C" void OnTerminationSignal(int signal_number) {
  const int saved_errno = errno;
  const char byte = static_cast<char>(signal_number);
  if (g_write_fd >= 0) {
    [[maybe_unused]] const ssize_t ignored = write(g_write_fd, &byte, 1);
  }
  // A second signal ends the program at once, as without this handling.
  struct sigaction deflt {};
  deflt.sa_handler = SIG_DFL;
  sigaction(signal_number, &deflt, nullptr);
  errno = saved_errno;
}

}  // namespace

struct TerminationSignals::State {
  int fds[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier;
  struct sigaction previous[std::size(kSignals)] = {};
  std::function<void()> on_signal;
};

TerminationSignals::TerminationSignals(std::function<void()> on_signal)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.on_signal = std::move(on_signal);
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, s.fds) != 0) {
    throw std::runtime_error("TerminationSignals: socketpair failed");
  }
  g_write_fd = s.fds[0];
  s.notifier = std::make_unique<QSocketNotifier>(s.fds[1], QSocketNotifier::Read);
  QObject::connect(s.notifier.get(), &QSocketNotifier::activated, [this] {
    char buffer[16];
    while (read(state_->fds[1], buffer, sizeof buffer) > 0) {
    }
    if (state_->on_signal) state_->on_signal();
  });
  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &action, &s.previous[i]);
  }
}

TerminationSignals::~TerminationSignals() {
  State& s = *state_;
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &s.previous[i], nullptr);
  g_write_fd = -1;
  s.notifier.reset();
  close(s.fds[0]);
  close(s.fds[1]);
}

}  // namespace qen::platform
