/*
 * Moves messages both ways between the function server's queue and the person at the console. Poll
 * takes entries off the queue and passes each text to Handle, which shows it or hands shell
 * requests to HandleShell; Say sends typed lines the other way through Tell. Setup has to run
 * first, because Poll reads the queue path and Handle compares targets with the local ID that it
 * fills in.
 */
#include "tools/qen/console.h"

#include "common/text.h"
#include "tools/qen/tell.h"

namespace tovik::cli {

namespace {

constexpr std::string_view kDo = "DO ";
constexpr std::string_view kSendTo = "SENDTO [";
constexpr std::string_view kShellReturn = "Shell: Return,";

// The lines of a text, each on its own output line (the help list comes as one text).
std::string Lines(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // CR and CR LF both become one '\n', and a lone LF passes through: "a\r\nb\rc" comes out as
    // three lines.
    if (text[i] == '\r') {
      out += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

Console::Console(qen::Runtime& runtime, std::ostream& out, std::string agent)
    : runtime_(runtime), out_(out), agent_(std::move(agent)) {}

void Console::Setup() {
  qen::databank::Databank& data = runtime_.data();
  queue_ = data.Query(qen::databank::kRootDatabank, "QENC PO Input");
  if (queue_.empty()) {
    queue_ = kDefaultPoQueue;
    // Cuts at the last backslash, giving C:\QEN for the default. The folder is made before the
    // path is recorded, so a failure there leaves the databank as it was.
    const std::string folder = queue_.substr(0, queue_.rfind('\\'));
    runtime_.platform().fs.CreateDirectories(folder);
    data.Set(qen::databank::kRootDatabank, "QENC PO Input", queue_);
  }
  local_id_ = EnsureLocalId(runtime_);
}

int Console::Poll() {
  qen::interface_files::InterfaceFiles& files = runtime_.files();
  int handled = 0;
  for (;;) {
    std::string path = queue_;
    const auto info = runtime_.platform().fs.Stat(files.ResolveInterfacePath(path));
    if (!info || info->size == 0) return handled;
    const qen::interface_files::TopEntry top = files.ReadTopEntry(path);
    // Deleted before it is handled: if Handle throws, the entry is gone and the next Poll goes on
    // with the one after it. An entry with no text is removed and counted as well.
    files.DeleteTopEntry(path);
    ++handled;
    if (top.Text.empty()) continue;
    std::string source = local_id_;
    std::string message = top.Text;
    if (qen::text::StartsWithIgnoreCase(message, "SET SOURCE")) {
      const qen::interface_files::SourcedMessage split = files.SplitMessageSource(message);
      source = split.Source;
      message = split.Text;
    } else {
      qen::interface_files::InterfaceFiles::StripLineBreaks(message);
    }
    Handle(source, message);
  }
}

void Console::Handle(const std::string& source, const std::string& action) {
  std::string text;
  if (action.rfind(kDo, 0) == 0) {
    text = action.substr(kDo.size());
  } else if (action.rfind(kSendTo, 0) == 0) {
    const size_t close = action.find("] ");
    const std::string target =
        close == std::string::npos ? "" : action.substr(kSendTo.size(), close - kSendTo.size());
    if (close == std::string::npos || target != local_id_) {
      Show("(cannot be delivered from here: no other computer of the family is reachable) " +
           action);
      return;
    }
    text = action.substr(close + 2);
  } else {
    Show("(not understood, from " + source + ") " + action);
    return;
  }
  if (text.rfind("User:", 0) == 0) {
    Show("[" + source + "] " + text);
  } else if (text.rfind("Shell:", 0) == 0) {
    HandleShell(source, text);
  } else {
    Show("(request from " + source + ", not run) " + text);
  }
}

void Console::HandleShell(const std::string& source, const std::string& command) {
  if (command.rfind(kShellReturn, 0) == 0) {
    const std::string rest = command.substr(kShellReturn.size());
    const size_t colon = rest.find(':');
    // The first colon ends the application name and later ones belong to the message: "Shell:
    // Return,Tovik: a:b" sends " a:b" to Tovik, leading space kept. A blank name or no colon falls
    // through to the notice below.
    if (colon != std::string::npos && !qen::text::Trim(rest.substr(0, colon)).empty()) {
      const std::string app = qen::text::Trim(rest.substr(0, colon));
      const std::string message = rest.substr(colon + 1);
      Tell(runtime_, app, message);
      return;
    }
  }
  Show("(shell request from " + source + ", not run) " + command);
}

void Console::Say(const std::string& line) {
  // Trimming only decides whether the line is blank; what is sent keeps its spaces.
  if (qen::text::Trim(line).empty()) return;
  Tell(runtime_, agent_, line);
}

void Console::Show(const std::string& text) {
  std::string lines = Lines(text);
  // std::endl adds a break of its own, so one trailing break is dropped to avoid an empty line.
  // Further ones stay.
  if (!lines.empty() && lines.back() == '\n') lines.pop_back();  // the list's last line break
  out_ << lines << std::endl;
}

}  // namespace tovik::cli
