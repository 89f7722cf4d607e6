// The conversation loop: one poll per ReadTime tick, the mood, and what each message asks for.
#include "agent/agent.h"
#include "agent/agent_state.h"
#include "agent/command_word.h"
#include "agent/help_list.h"
#include "agent/mood.h"
#include "agent/texts.h"

namespace tovik::agent {

void Agent::ReadTime_Timer() {
  qen::Runtime& rt = state_->runtime;
  qen::platform::Window& window = state_->window;

  const std::string message = rt.messaging().ReceiveMessage(kAppName, kAppType);

  const Mood mood =
      NextMood(window.TimerInterval(qen::platform::TimerId::kReadTime), !message.empty());
  window.SetTimerInterval(qen::platform::TimerId::kReadTime, mood.interval);
  window.SetCaption(mood.caption);

  const std::string command_word = CommandWord(message);
  if (command_word.empty()) return;
  Dispatch(command_word, message);
}

void Agent::Dispatch(const std::string& command_word, const std::string& message) {
  if (command_word == kPing) {
    Reply(kPingReply);
  } else if (command_word == kHelp) {
    const std::string& features = state_->FeaturesDatabank;
    Reply(BuildHelpList(state_->runtime.data(), features, !NluHandler().empty()));
  } else if (command_word == kChecksUp) {
    Reply(kChecksUpReply);
  } else if (command_word == kBye) {
    // The window's unload handler says goodbye and unregisters; the tick ends right after.
    state_->window.Unload();
  } else if (command_word == kMouseOver) {
    RecordMouseOver(message);
  } else {
    LookUpFeature(message);
  }
}

void Agent::LookUpFeature(const std::string& message) {
  qen::Runtime& rt = state_->runtime;
  const std::string action = rt.data().Query(state_->FeaturesDatabank, message);
  if (action.empty()) {
    Oh_no_NLU(message);
    return;
  }
  // The function server performs the action for the sender of the message: its source line
  // names the sender; a sender of none becomes the local ID.
  rt.messaging().SendForSender(kFunctionServer, action);
}

std::string Agent::NluHandler() {
  qen::databank::Databank& data = state_->runtime.data();
  const std::string& databank = state_->FunctionServerDatabank;
  return data.Query(databank, data.FindEntry(databank, kNluSearch));
}

void Agent::Oh_no_NLU(const std::string& message) {
  std::string handler = NluHandler();
  if (handler.empty()) {
    std::string source;
    state_->runtime.messaging().SendMessage(source, kFunctionServer, kNotUnderstood);
    return;
  }
  // The only message of the agent that bypasses the function server: no source line.
  state_->runtime.files().WriteEntry(handler, kNluPrefix + message);
}

}  // namespace tovik::agent
