// Sending: one entry in the function server's input queue per message, and the console log.
#include <memory>
#include <string>

#include <qen/messaging.h>
#include "common/text.h"
#include "messaging/internal/messaging_state.h"

namespace qen::messaging {

Messaging::Messaging(databank::Databank& data, interface_files::InterfaceFiles& files,
                     interface_files::LocalIdSource& local_id, platform::Environment& env)
    : state_(std::make_unique<State>(data, files, local_id, env)) {}

Messaging::~Messaging() = default;

bool Messaging::ConsoleLogging() const { return state_->console_logging; }

void Messaging::SendMessage(std::string_view source, const std::string& target,
                            const std::string& text) {
  std::string from(source);
  SendMessage(from, target, text);
}

void Messaging::SendForSender(const std::string& target, const std::string& text) {
  SendMessage(state_->reply_target, target, text);
}

void Messaging::SendMessage(std::string& source, const std::string& target,
                            const std::string& text) {
  State& s = *state_;
  // Looked up for every message: the function server may move its queue at any time.
  std::string queue = s.data.Query(databank::kRootDatabank, "QENC PO Input");
  std::string to = target;
  if (!State::IsComputerId(to)) {
    s.LogNoComputerId("target", to);
    to = "0.0.0.0";  // to the function server itself
  }
  if (!State::IsComputerId(source)) {
    s.LogNoComputerId("source", source);
    source = "0.0.0.0";  // becomes the local ID below
  }
  std::string action = to.empty() || to == "0.0.0.0" ? "DO " + text : "SENDTO [" + to + "] " + text;
  // Replaces a blank or "0.0.0.0" source by the local ID, in the caller's variable too.
  std::string entry = s.files.AddMessageSource(source, action);
  s.files.WriteEntry(queue, entry);
  if (s.console_logging) {
    s.Log("Sent [" + entry + "] to [" + queue + "]");
    s.Log(" SourceComputer = " + source);
    s.Log(" ToComputer = " + to);
    s.Log(" Text = " + text);
  }
}

void Messaging::SendReply(const std::string& text) {
  std::string source = state_->local_id.RetrieveLocalId();
  SendMessage(source, state_->reply_target, text);
}

void Messaging::TrimConsoleLog(bool keep_previous) {
  State& s = *state_;
  platform::FileSystem& fs = s.files.fs();
  std::string log = s.env.ProgramDirectory() + "\\" + kConsoleLog;
  std::string previous = log + ".x";
  // Each step that fails (most often: there is no such file) is skipped.
  auto step = [](auto&& action) {
    try {
      action();
    } catch (...) {
    }
  };
  if (keep_previous) {
    step([&] { fs.Remove(previous); });
    step([&] { fs.Rename(log, previous); });
  } else {
    step([&] { fs.Remove(log); });
  }
  s.console_logging = true;
}

}  // namespace qen::messaging
