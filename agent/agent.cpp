#include "agent/agent.h"

#include "agent/agent_state.h"

namespace tovik::agent {

Agent::Agent(qen::Runtime& runtime, qen::platform::Window& window)
    : state_(std::make_unique<State>(runtime, window)) {}

Agent::~Agent() = default;

const std::string& Agent::SettingsDatabank() const { return state_->SettingsDatabank; }
const std::string& Agent::FunctionServerDatabank() const { return state_->FunctionServerDatabank; }
const std::string& Agent::FeaturesDatabank() const { return state_->FeaturesDatabank; }

void Agent::Reply(const std::string& text) {
  // Replies carry the local ID as source (an empty source is replaced by it).
  std::string source;
  const std::string target = state_->runtime.messaging().ReplyTarget();
  state_->runtime.messaging().SendMessage(source, target, text);
}

}  // namespace tovik::agent
