/*
 * Runs the commands that take more than one library operation: list, tell and console.
 * RunExtraCommand picks by the first word and passes on the rest; nullopt tells the caller that
 * the word belongs to something else. The tell command is carried out here: it converts the text
 * to the stored encoding, writes it with Tell and, when asked to wait, polls a Console on the same
 * runtime for replies. It ends with 0 for success, 1 for a failure or no reply, and 2 for wrong
 * usage.
 */
#include "tools/qen/qen_commands.h"

#include <iostream>
#include <sstream>

#include "common/text.h"
#include "platform/line_input.h"
#include "tools/qen/console.h"
#include "tools/qen/encoding.h"
#include "tools/qen/list.h"
#include "tools/qen/tell.h"

namespace tovik::cli {

namespace {

constexpr double kDefaultWait = 5;
constexpr double kPoll = 0.05;
constexpr double kQuietAfterReply = 0.5;

// `qen tell [--wait [SECONDS]] APP TEXT`.
int RunTell(qen::Runtime& runtime, std::vector<std::string> args) {
  std::optional<double> wait;
  if (!args.empty() && args[0] == "--wait") {
    args.erase(args.begin());
    wait = kDefaultWait;
    // Three words left mean that the first is the time: "--wait 10 APP TEXT" leaves 10, APP and
    // TEXT. "--wait APP TEXT" leaves two and keeps the default of 5 seconds.
    if (args.size() == 3) {
      wait = qen::text::ReadNumber(args[0]);
      args.erase(args.begin());
    }
  }
  if (args.size() != 2) {
    std::cerr << "usage: qen tell [--wait [SECONDS]] APP TEXT\n";
    return 2;
  }
  const bool utf8 = qen::platform::TerminalSpeaksUtf8();
  std::string text = args[1];
  if (utf8) {
    std::string why;
    const std::optional<std::string> stored = Utf8ToStored(text, &why);
    // A text with no stored form stops here, before anything has been written.
    if (!stored) {
      std::cerr << "qen tell: TEXT: " << why << "\n";
      return 1;
    }
    text = *stored;
  }
  try {
    // The console prints into this buffer instead of std::cout, so that its stored bytes can be
    // turned into UTF-8 first.
    std::ostringstream shown;
    Console console(runtime, shown, args[0]);
    // Setup comes before Tell so that the console is ready before the message that brings the
    // replies goes out.
    if (wait) console.Setup();
    bool recorded = false;
    const std::string path = Tell(runtime, args[0], text, &recorded);
    if (recorded) {
      std::cerr << "qen tell: warning: " << args[0] << " had no interface file in the root "
                << "databank; recorded " << path << " under \"" << args[0] << " interface\"\n";
    }
    if (!wait) return 0;
    // The replies, as the console shows them, until the time is up or they stop coming.
    qen::platform::Clock& clock = runtime.platform().clock;
    // Time is counted in sleeps, not read from a clock: the default wait is about 100 rounds of
    // 0.05 s, plus whatever the polls take. A wait of 0 skips the loop and ends as no reply.
    double waited = 0;
    double quiet = 0;
    bool replied = false;
    // Silence ends the loop only after a first reply; each further reply sets it back to zero, but
    // the total wait still holds.
    while (waited < *wait && !(replied && quiet >= kQuietAfterReply)) {
      clock.Sleep(kPoll);
      waited += kPoll;
      quiet += kPoll;
      if (console.Poll() > 0) {
        replied = true;
        quiet = 0;
        std::cout << (utf8 ? StoredToUtf8(shown.str()) : shown.str()) << std::flush;
        // Emptied so that the next reply does not print this one again.
        shown.str("");
      }
    }
    // The message stays written although the status is 1, so running the command again adds a
    // second entry.
    if (!replied) {
      std::cerr << "qen tell: no reply within " << *wait << " s (is " << args[0]
                << " running? qen is-running " << args[0] << ")\n";
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "qen tell: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

// words must hold at least the command itself, since its first element is read unchecked.
std::optional<int> RunExtraCommand(qen::Runtime& runtime, const std::vector<std::string>& words) {
  const std::vector<std::string> args(words.begin() + 1, words.end());
  if (words[0] == "console") return RunConsole(runtime, args);
  if (words[0] == "list") return RunList(runtime, args);
  if (words[0] == "tell") return RunTell(runtime, args);
  return std::nullopt;
}

void PrintExtraCommandsHelp(std::ostream& out) {
  out << "  qen list NAME [--json]            every entry of a databank, key=value a line\n"
         "  qen tell [--wait [S]] APP TEXT    one message to an application's interface file,\n"
         "                                    with a source line naming this computer; with\n"
         "                                    --wait, the replies that come within S seconds\n"
         "  qen console                       talk to Tovik: stands in for the shell and the\n"
         "                                    function server here (qen console --help)\n";
}

}  // namespace tovik::cli
