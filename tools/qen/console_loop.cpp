// The console's loop: reads what the person types (with line editing and history when standard
// input is a terminal, plain lines otherwise) while it keeps taking entries out of the queue.
#include <poll.h>
#include <readline/history.h>
#include <readline/readline.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>

#include "platform/text.h"
#include "tools/qen/console.h"

namespace tovik::qen {

namespace {

constexpr double kPollSeconds = 0.05;

const char* const kConsoleHelp =
    "usage: qen console [--script] [--linger SECONDS] [--until TEXT] [--agent NAME]\n"
    "\n"
    "Stands in for the family's shell and function server on this computer: shows what the\n"
    "agent says, carries out \"Shell: Return,APP:TEXT\" by sending TEXT to APP, and shows every\n"
    "other request without running it. Every line you type goes to the agent (Tovik) with a\n"
    "source line naming this computer: try ? for its help list, or bye to end it.\n"
    "\n"
    "  --script         read lines from standard input without line editing (the default when\n"
    "                   standard input is not a terminal); after its end, keep showing what\n"
    "                   arrives until nothing has come for --linger seconds\n"
    "  --linger S       seconds of quiet after the end of input before leaving (default 3)\n"
    "  --until TEXT     leave as soon as a shown line contains TEXT\n"
    "  --agent NAME     the application typed lines go to (default Tovik)\n"
    "\n"
    "Interactive keys: the usual line editing, Up/Down for history, Ctrl-D to leave.\n";

// Lines typed at the readline prompt arrive here (the callback interface has no user data).
std::vector<std::string>* g_typed = nullptr;
bool g_eof = false;

void OnLine(char* line) {
  if (line == nullptr) {
    g_eof = true;
    rl_callback_handler_remove();
    return;
  }
  if (*line != '\0') add_history(line);
  g_typed->push_back(line);
  std::free(line);
}

// Prints text above the prompt without disturbing what the person is typing.
void PrintAbovePrompt(const std::string& text) {
  char* saved = rl_copy_text(0, rl_end);
  const int point = rl_point;
  rl_save_prompt();
  rl_replace_line("", 0);
  rl_redisplay();
  std::cout << "\r" << text << std::flush;
  rl_restore_prompt();
  rl_replace_line(saved, 0);
  rl_point = point;
  rl_forced_update_display();
  std::free(saved);
}

}  // namespace

int RunConsole(Runtime& runtime, const std::vector<std::string>& args) {
  bool script = !isatty(STDIN_FILENO);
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
      std::cout << kConsoleHelp;
      return 0;
    } else if (a == "--script") {
      script = true;
    } else if (a == "--linger" || a == "--until" || a == "--agent") {
      auto v = value();
      if (!v) {
        std::cerr << "qen console: " << a << " needs a value\n" << kConsoleHelp;
        return 2;
      }
      if (a == "--linger") {
        linger = text::ReadNumber(*v);
      } else if (a == "--until") {
        until = *v;
      } else {
        agent = *v;
      }
    } else {
      std::cerr << "qen console: unknown option " << a << "\n" << kConsoleHelp;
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
              << console.queue() << "). Type ? for help, Ctrl-D to leave.\n";
  }

  std::vector<std::string> typed;
  g_typed = &typed;
  g_eof = false;
  if (!script) rl_callback_handler_install("you> ", OnLine);
  std::string pending;  // script mode: bytes of a line not yet ended
  int quiet_polls = 0;
  bool done = false;
  while (!done) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int ready = g_eof ? 0 : poll(&in, 1, static_cast<int>(kPollSeconds * 1000));
    if (g_eof) runtime.platform().clock.Sleep(kPollSeconds);
    if (ready > 0) {
      if (!script) {
        rl_callback_read_char();
      } else {
        char buf[4096];
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
          g_eof = true;
          if (!pending.empty()) typed.push_back(pending);
        } else {
          pending.append(buf, static_cast<size_t>(n));
          for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, nl);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            typed.push_back(line);
            pending.erase(0, nl + 1);
          }
        }
      }
    }
    try {
      for (const std::string& line : typed) console.Say(line);
      typed.clear();
      if (console.Poll() > 0) quiet_polls = 0;
    } catch (const std::exception& e) {
      shown << "(failure: " << e.what() << ")\n";
    }
    const std::string text = shown.str();
    if (!text.empty()) {
      shown.str("");
      if (!script && !g_eof) {
        PrintAbovePrompt(text);
      } else {
        std::cout << text << std::flush;
      }
      if (!until.empty() && text.find(until) != std::string::npos) done = true;
    }
    if (g_eof) {
      if (!script) done = true;
      if (++quiet_polls * kPollSeconds >= linger) done = true;
    }
  }
  if (!script && !g_eof) rl_callback_handler_remove();
  if (!script) std::cout << "\n";
  return 0;
}

}  // namespace tovik::qen
