// The real tovik process, headless in a temporary drive prefix, measured from outside through
// its files alone, twice in one run: woken by file-change notifications, and with them switched
// off (QEN_NOTIFICATIONS=off, both timers polling as the family's timers do):
// - the time from an entry appended to its interface file to its reply in the function
//   server's queue, while the agent is attentive (each message follows the previous reply at
//   once, so the agent's reading interval stays at its shortest), and while it is bored (each
//   message sent some 20 to 22 seconds after the previous reply, when the agent polls every two
//   seconds; the 2 s of spread put the message anywhere within a poll's interval);
// - the processor time the agent uses per second of wall time while nobody talks to it, with its
//   mouse-over timer running (from /proc/<pid>/schedstat, and from the utime + stime of
//   /proc/<pid>/stat), and how often it wakes (the context switches of all its threads, from
//   /proc/<pid>/task/*/status: each time a thread sleeps again after waking counts once).
//
// Usage: agent_bench [--tovik PATH] [--rounds N] [--bored-rounds N] [--idle-seconds S]
//                    [--out FILE.json]
// The result is one JSON object (on standard output, or in --out).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "testing/agent_installation.h"

extern char** environ;

namespace tovik::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The agent's answer to "CHECKS UP", exactly as it writes it.
constexpr const char* kReply = "User: Tovik communcation link fully operational";

struct Options {
#ifdef TOVIK_PATH
  std::string tovik = TOVIK_PATH;
#else
  std::string tovik;
#endif
  int rounds = 200;
  int bored_rounds = 5;
  double idle_seconds = 10;
  std::string out;
};

// The prefix laid out as a family installation: the root databank names the agent's interface
// file, the function server's queue and the rest inside the prefix.
struct Layout {
  explicit Layout(const Prefix& prefix)
      : inbox(prefix.HostOnC(std::string(tovik::testing::installation::kInbox).substr(3))),
        queue(prefix.HostOnC(std::string(tovik::testing::installation::kQueue).substr(3))),
        settings(prefix.HostOnC(std::string(tovik::testing::installation::kSettings).substr(3))) {
    for (const auto& file : tovik::testing::installation::kFiles) {
      // "C:\X\Y" as a path below drive C: ("X\Y").
      const std::string host = prefix.HostOnC(std::string(file.path).substr(3));
      std::filesystem::create_directories(std::filesystem::path(host).parent_path());
      WriteFile(host, file.content);
    }
  }
  std::string inbox;
  std::string queue;
  std::string settings;  // the agent's settings databank, absent on a fresh installation
};

off_t SizeOf(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0 ? st.st_size : -1;
}

// Appends one entry as the shell writes it: in one write.
void Send(const Layout& layout, const std::string& message) {
  FloorAppend(layout.inbox,
              "--- Entry by VMR Default on 12-31-2004 13:05:09.5\r\nSET SOURCE = PC-1\r\n" +
                  message + "\r\n");
}

// The bytes of a file from an offset to its end.
std::string ReadFrom(const std::string& host, off_t offset) {
  std::string all = ReadFile(host);
  return static_cast<size_t>(offset) < all.size() ? all.substr(static_cast<size_t>(offset)) : "";
}

// Waits until the queue has grown past before and what it gained holds wanted followed by its
// line break (a whole reply, not the first bytes of one); false after the seconds have passed.
// Looks every 20 microseconds, so the wait adds little to what it measures. An empty wanted
// accepts any growth.
bool WaitForGrowth(const Layout& layout, off_t before, double seconds,
                   const std::string& wanted = "") {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  const timespec pause{0, 20000};
  off_t seen = before;
  while (Clock::now() < deadline) {
    const off_t now = SizeOf(layout.queue);
    if (now > seen) {
      if (wanted.empty() ||
          ReadFrom(layout.queue, before).find(wanted + "\r\n") != std::string::npos) {
        return true;
      }
      seen = now;
    }
    nanosleep(&pause, nullptr);
  }
  return false;
}

class Agent {
 public:
  Agent(const Options& options, const Prefix& prefix, bool notifications) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("QEN_PREFIX=", 0) != 0 && entry.rfind("QT_QPA_PLATFORM=", 0) != 0 &&
          entry.rfind("QEN_NOTIFICATIONS=", 0) != 0) {
        env.push_back(entry);
      }
    }
    env.push_back("QEN_PREFIX=" + prefix.host());
    env.push_back("QT_QPA_PLATFORM=offscreen");
    if (!notifications) env.push_back("QEN_NOTIFICATIONS=off");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = options.tovik;
    char* argv[] = {program.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string err = prefix.host() + "/tovik.err";
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + program);
  }
  ~Agent() {
    if (!reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }

  // Waits for the process to end by itself; false when it did not within the seconds.
  bool WaitForExit(double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < deadline) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        reaped_ = true;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Processor time used so far, in seconds: from the scheduler's nanosecond count, and from the
  // clock-tick counts utime + stime.
  double SchedSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/schedstat");
    double ns = 0;
    in >> ns;
    return ns / 1e9;
  }
  double TickSeconds() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name in parentheses; utime and stime are fields 14 and 15.
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stod(field);
      if (i == 15) stime = std::stod(field);
    }
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  // Context switches so far of each of its threads (by thread ID): voluntary (it slept) and
  // involuntary.
  std::map<std::string, long> ContextSwitches() const {
    std::map<std::string, long> threads;
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      std::ifstream in(task.path() / "status");
      std::string line;
      long& total = threads[task.path().filename().string()];
      while (std::getline(in, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0 ||
            line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
          total += std::atol(line.substr(line.find(':') + 1).c_str());
        }
      }
    }
    return threads;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

// The context switches between two readings: a thread that ended in between (a worker of a
// thread pool that expired) takes its count along, so only threads still there are compared.
long SwitchesBetween(const std::map<std::string, long>& before,
                     const std::map<std::string, long>& after) {
  long total = 0;
  for (const auto& [thread, count] : after) {
    const auto was = before.find(thread);
    total += count - (was == before.end() ? 0 : was->second);
  }
  return total;
}

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

struct Latencies {
  std::vector<double> us;
  size_t replies = 0;        // replies to "CHECKS UP" found in the queue
  size_t other_entries = 0;  // entries that are neither these nor the announcement
};

// Sends "CHECKS UP" and waits for its reply; the microseconds it took.
double RoundTrip(const Layout& layout) {
  const off_t before = SizeOf(layout.queue);
  const auto sent = Clock::now();
  Send(layout, "CHECKS UP");
  if (!WaitForGrowth(layout, before, 10, kReply)) throw std::runtime_error("no reply from tovik");
  return std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
}

struct IdleWindow {
  double from, to, sched_percent, tick_percent, wakeups_per_second;
  bool settings;
};

std::string LatencyJson(const std::vector<double>& us) {
  std::ostringstream json;
  json.precision(6);
  json << "{\"rounds\": " << us.size() << ", \"median\": " << Percentile(us, 0.5)
       << ", \"p10\": " << Percentile(us, 0.1) << ", \"p90\": " << Percentile(us, 0.9)
       << ", \"min\": " << Percentile(us, 0) << ", \"max\": " << Percentile(us, 1) << "}";
  return json.str();
}

// One agent, from its start to its goodbye; the figures as one JSON object.
std::string Measure(const Options& options, bool notifications, bool* replies_ok) {
  Prefix prefix;
  Layout layout(prefix);
  Agent agent(options, prefix, notifications);

  // Start-up ends with the announcement in the function server's queue.
  if (!WaitForGrowth(layout, 0, 30)) throw std::runtime_error("tovik did not announce itself");

  // A few messages first, so that the agent is attentive; then the measured round trips, each
  // message sent the moment the previous reply is there.
  std::vector<double> attentive;
  for (int i = 0; i < 5 + options.rounds; ++i) {
    const double us = RoundTrip(layout);
    if (i >= 5) attentive.push_back(us);
  }

  // Idle: nobody talks to the agent. Three windows: while its reading interval grows back from
  // attentive, after that (bored from about 19 s on), and once its settings databank exists
  // (the mouse-over watch reads it; a fresh installation has none until the first mouse-over
  // report).
  std::vector<IdleWindow> windows;
  const auto idle_start = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  for (int w = 0; w < 3; ++w) {
    const bool settings = w == 2;
    if (settings && SizeOf(layout.settings) < 0) WriteFile(layout.settings, "Wolf=grey\r\n");
    const auto t0 = Clock::now();
    const double s0 = agent.SchedSeconds();
    const double k0 = agent.TickSeconds();
    const auto c0 = agent.ContextSwitches();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.idle_seconds));
    const auto t1 = Clock::now();
    const double wall = std::chrono::duration<double>(t1 - t0).count();
    windows.push_back({std::chrono::duration<double>(t0 - idle_start).count(),
                       std::chrono::duration<double>(t1 - idle_start).count(),
                       100 * (agent.SchedSeconds() - s0) / wall,
                       100 * (agent.TickSeconds() - k0) / wall,
                       static_cast<double>(SwitchesBetween(c0, agent.ContextSwitches())) / wall,
                       SizeOf(layout.settings) >= 0});
  }

  // Bored: the agent has been idle for over 30 s. Each round trip waits for it to be bored
  // again, a little longer each time by a random part of its 2 s interval.
  std::vector<double> bored;
  std::mt19937 random(12345);
  std::uniform_real_distribution<double> spread(0, 2);
  for (int i = 0; i < options.bored_rounds; ++i) {
    const double wait = (i == 0 ? 0 : 20) + spread(random);
    std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    bored.push_back(RoundTrip(layout));
  }

  const std::string queue = ReadFile(layout.queue);
  size_t replies = 0;
  for (size_t at = 0;
       (at = queue.find("communcation link fully operational", at)) != std::string::npos; ++at) {
    ++replies;
  }
  // Every entry of the queue should be the announcement or one of these replies.
  size_t entries = 0;
  for (size_t at = 0;
       (at = queue.find(qen::interface_files::kEntryHeader, at)) != std::string::npos; ++at) {
    ++entries;
  }
  const size_t other_entries = entries - std::min(entries, replies + 1);
  *replies_ok = replies >= attentive.size() + bored.size();

  Send(layout, "BYE");
  const bool ended = agent.WaitForExit(20);

  std::ostringstream json;
  json.precision(6);
  json << "{\"notifications\": " << (notifications ? "true" : "false")
       << ",\n    \"reply_latency_us\": " << LatencyJson(attentive)
       << ",\n    \"bored_reply_latency_us\": " << LatencyJson(bored)
       << ",\n    \"replies_checked\": " << replies << ", \"other_entries\": " << other_entries
       << ",\n    \"idle_cpu\": [";
  for (size_t i = 0; i < windows.size(); ++i) {
    json << (i ? ", " : "") << "{\"from_s\": " << windows[i].from << ", \"to_s\": " << windows[i].to
         << ", \"percent_of_one_core\": " << windows[i].sched_percent
         << ", \"percent_from_ticks\": " << windows[i].tick_percent
         << ", \"wakeups_per_second\": " << windows[i].wakeups_per_second
         << ", \"settings_databank_exists\": " << (windows[i].settings ? "true" : "false") << "}";
  }
  json << "],\n    \"ended_on_bye\": " << (ended ? "true" : "false") << "}";
  return json.str();
}

int Run(const Options& options) {
  if (options.tovik.empty() || access(options.tovik.c_str(), X_OK) != 0) {
    std::cerr << "agent_bench: no tovik program at [" << options.tovik << "] (use --tovik)\n";
    return 2;
  }
  bool on_ok = false, off_ok = false;
  const std::string on = Measure(options, true, &on_ok);
  const std::string off = Measure(options, false, &off_ok);
  const std::string json = "{\n  \"tovik\": \"" + options.tovik + "\",\n  \"modes\": [\n    " + on +
                           ",\n    " + off + "\n  ]\n}\n";
  if (!options.out.empty()) std::ofstream(options.out) << json;
  std::cout << json;
  return on_ok && off_ok ? 0 : 1;
}

}  // namespace
}  // namespace tovik::bench

int main(int argc, char** argv) {
  tovik::bench::Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--tovik") {
      options.tovik = argv[i + 1];
    } else if (flag == "--rounds") {
      options.rounds = std::max(1, std::atoi(argv[i + 1]));
    } else if (flag == "--bored-rounds") {
      options.bored_rounds = std::max(1, std::atoi(argv[i + 1]));
    } else if (flag == "--idle-seconds") {
      options.idle_seconds = std::atof(argv[i + 1]);
    } else if (flag == "--out") {
      options.out = argv[i + 1];
    } else {
      std::cerr << "usage: agent_bench [--tovik PATH] [--rounds N] [--bored-rounds N] "
                   "[--idle-seconds S] [--out FILE.json]\n";
      return 2;
    }
  }
  try {
    return tovik::bench::Run(options);
  } catch (const std::exception& e) {
    std::cerr << "agent_bench: " << e.what() << "\n";
    return 1;
  }
}
