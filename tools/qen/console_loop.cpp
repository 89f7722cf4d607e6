// The console's loop: reads what the person types (with line editing and history when standard
// input is a terminal, plain lines otherwise) while it keeps taking entries out of the queue.
#include <iostream>
#include <optional>
#include <sstream>

#include "common/text.h"
#include "platform/line_input.h"
#include "tools/qen/console.h"
#include "tools/qen/encoding.h"

namespace tovik::cli {

namespace {

constexpr double kPollSeconds = 0.05;
constexpr double kLookEvery = 1.0;

std::string ConsoleHelp() {
  return "usage: qen console [--script] [--linger SECONDS] [--until TEXT] [--agent NAME]\n"
         "\n"
         "Stands in for the family's shell and function server on this computer: shows what the\n"
         "agent says, carries out \"Shell: Return,APP:TEXT\" by sending TEXT to APP, and shows "
         "every\n"
         "other request without running it. Every line you type goes to the agent (Tovik) with a\n"
         "source line naming this computer: try ? for its help list, or bye to end it.\n"
         "\n"
         "  --script         read lines from standard input without line editing (the default "
         "when\n"
         "                   standard input is not a terminal); after its end, keep showing what\n"
         "                   arrives until nothing has come for --linger seconds\n"
         "  --linger S       seconds of quiet after the end of input before leaving (default 3)\n"
         "  --until TEXT     leave as soon as a shown line contains TEXT\n"
         "  --agent NAME     the application typed lines go to (default Tovik)\n"
         "\n"
         "Interactive keys: the usual line editing, Up/Down for history, " +
         qen::platform::EndOfInputKeys() + " to leave.\n";
}

}  // namespace

int RunConsole(qen::Runtime& runtime, const std::vector<std::string>& args) {
  bool script = !qen::platform::StandardInputIsTerminal();
  double linger = 3;
  std::string until;
  std::string agent = "Tovik";
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (a == "--help" || a == "-h") {
      std::cout << ConsoleHelp();
      return 0;
    } else if (a == "--script") {
      script = true;
    } else if (a == "--linger" || a == "--until" || a == "--agent") {
      auto v = value();
      if (!v) {
        std::cerr << "qen console: " << a << " needs a value\n" << ConsoleHelp();
        return 2;
      }
      if (a == "--linger") {
        linger = qen::text::ReadNumber(*v);
      } else if (a == "--until") {
        until = *v;
      } else {
        agent = *v;
      }
    } else {
      std::cerr << "qen console: unknown option " << a << "\n" << ConsoleHelp();
      return 2;
    }
  }

  std::ostringstream shown;
  Console console(runtime, shown, agent);
  try {
    console.Setup();
  } catch (const std::exception& e) {
    std::cerr << "qen console: cannot set up: " << e.what() << "\n";
    return 1;
  }
  if (!script) {
    std::cout << "Talking to " << agent << " as " << console.local_id() << " (queue "
              << console.queue() << "). Type ? for help, " << qen::platform::EndOfInputKeys()
              << " to leave.\n";
  }

  // The person types and reads UTF-8 on Linux; the queues hold the family's code page.
  const bool utf8 = qen::platform::TerminalSpeaksUtf8();
  std::vector<std::string> typed;
  auto input = qen::platform::OpenStandardInput(!script, "you> ");
  // Whether the agent is registered as running, looked at about once a second: a person talking
  // to an agent that is not there is told so, and told when it ends or comes. In a script the
  // words go to standard error, out of the way of what the script reads.
  std::optional<bool> running;
  double since_look = kLookEvery;
  auto look_at_agent = [&] {
    since_look = 0;
    bool now = false;
    try {
      now = runtime.status().IsRunning(agent);
    } catch (const std::exception&) {
      return;  // the registry unreadable for a moment: looked at again later
    }
    std::string news;
    if (!running && !now) {
      news = "(" + agent + " is not registered as running: start it with tovik; what you type " +
             "waits in its inbox)\n";
    } else if (running && *running && !now) {
      news = "(" + agent + " has ended)\n";
    } else if (running && !*running && now) {
      news = "(" + agent + " is running)\n";
    }
    running = now;
    if (news.empty()) return;
    if (script) {
      std::cerr << news;
    } else {
      input->Show(news);
    }
  };
  bool ended = false;
  int quiet_polls = 0;
  bool done = false;
  while (!done) {
    if (since_look >= kLookEvery) look_at_agent();
    since_look += kPollSeconds;
    if (!ended) {
      ended = !input->Poll(kPollSeconds, typed);
    } else {
      runtime.platform().clock.Sleep(kPollSeconds);
    }
    std::string notices;  // already as the terminal shows them
    try {
      for (const std::string& line : typed) {
        std::string why;
        const std::optional<std::string> stored =
            utf8 ? Utf8ToStored(line, &why) : std::optional<std::string>(line);
        if (!stored) {
          notices += "(not sent: " + why + ")\n";
          continue;
        }
        console.Say(*stored);
      }
      typed.clear();
      if (console.Poll() > 0) quiet_polls = 0;
    } catch (const std::exception& e) {
      shown << "(failure: " << e.what() << ")\n";
    }
    const std::string text = notices + (utf8 ? StoredToUtf8(shown.str()) : shown.str());
    if (!text.empty()) {
      shown.str("");
      input->Show(text);
      if (!until.empty() && text.find(until) != std::string::npos) done = true;
    }
    if (ended) {
      if (!script) done = true;
      if (++quiet_polls * kPollSeconds >= linger) done = true;
    }
  }
  input.reset();
  if (!script) std::cout << "\n";
  return 0;
}

}  // namespace tovik::cli
