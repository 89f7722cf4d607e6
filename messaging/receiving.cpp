// Receiving: the next message for an application from its interface file.
#include <exception>
#include <string>

#include <qen/messaging.h>
#include "common/text.h"
#include "messaging/internal/messaging_state.h"

namespace qen::messaging {

namespace {

// Runs one step of a reception; a failure skips the step and the reception goes on.
template <typename Action>
bool Step(Action&& action) {
  try {
    action();
    return true;
  } catch (...) {
    return false;
  }
}

std::string KindWord(AppType app_type) {
  if (app_type == AppType::kInterface) return "interface";
  if (app_type == AppType::kOutbox) return "outbox";
  return {};
}

}  // namespace

const std::string& Messaging::ReplyTarget() const { return state_->reply_target; }

void Messaging::SetReplyTarget(std::string target) { state_->reply_target = std::move(target); }

void Messaging::SetReporter(Reporter reporter) { state_->reporter = std::move(reporter); }

std::string Messaging::ReceiveMessage(const std::string& app, AppType app_type) {
  State& s = *state_;
  std::string kind = KindWord(app_type);
  std::string key = app + " " + kind;

  std::string path;
  Step([&] { path = s.data.Query(databank::kRootDatabank, key); });
  if (path.empty()) {
    // Recorded for the next call; this one ends below with nothing to read.
    Step([&] {
      s.data.Set(databank::kRootDatabank, key,
                 s.env.ProgramDirectory() + "\\" + text::Trim(app) + "." + kind + ".POF");
    });
  }

  // A removal that was cut short may have left the waiting entries aside.
  Step([&] {
    if (!path.empty()) s.files.RecoverUnfinishedRemoval(path);
  });
  bool waiting = false;
  Step([&] {
    if (path.empty()) return;
    auto info = s.files.fs().Stat(s.files.ResolveInterfacePath(path));
    waiting = info && info->size > 0;
  });
  if (!waiting) return {};

  interface_files::TopEntry top;
  bool read = Step([&] { top = s.files.ReadTopEntry(path); });
  const std::string& raw = top.Text;
  if (!raw.empty()) {
    State::Unremoved& unremoved = s.unremoved;
    if (unremoved.active && unremoved.path == path && unremoved.header == top.Header &&
        unremoved.text == raw) {
      // Handed out already when its removal failed: only the removal is still to be done.
      if (Step([&] { s.files.DeleteTopEntry(path); })) unremoved = {};
      return {};
    }
    std::string failure;
    if (!Step([&] {
          try {
            s.files.DeleteTopEntry(path);
          } catch (const std::exception& e) {
            failure = e.what();
            throw;
          }
        })) {
      unremoved = {true, path, top.Header, raw};
      // Told once: the later calls that try the removal again say nothing.
      const std::string why = "the top entry of [" + path +
                              "] could not be removed; it is acted on once and its removal "
                              "tried again on later polls: " +
                              failure;
      if (s.console_logging) Step([&] { s.Log(why); });
      if (s.reporter) Step([&] { s.reporter(why); });
    }
  } else if (read && top.NextFollows) {
    // An entry without text would stay on top for ever and block every entry behind it.
    Step([&] { s.files.DeleteTopEntry(path); });
  }

  std::string message;
  if (!text::ContainsIgnoreCase(raw, "SET SOURCE")) {
    s.reply_target = "0.0.0.0";
    message = raw;
  } else {
    Step([&] {
      interface_files::SourcedMessage split = s.files.SplitMessageSource(raw);
      message = split.Text;
      if (State::IsComputerId(split.Source)) {
        s.reply_target = split.Source;
      } else {
        // Named as the target of the replies, it would forge their action lines.
        s.reply_target = "0.0.0.0";
        s.LogNoComputerId("source", split.Source);
      }
    });
  }

  if (text::Trim(message) == "!") {
    Step([&] {
      std::string source;
      SendMessage(source, s.reply_target, "User:!!");
    });
    message.clear();
  }

  if (s.console_logging) {
    Step([&] {
      s.Log("Recieved [" + message + "]");
      s.Log(" Source = " + s.reply_target);
      s.Log(" AppName = " + app);
      s.Log(" AppType = " + std::to_string(static_cast<int32_t>(app_type)));
    });
  }
  return message;
}

}  // namespace qen::messaging
