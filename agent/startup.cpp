// Start-up and shutdown of the agent window.
#include <exception>

#include <qen/databank.h>
#include "agent/agent.h"
#include "agent/agent_state.h"
#include "agent/texts.h"

namespace tovik::agent {

namespace {

// The path under the root databank key; when it is missing, the default in the program
// directory, recorded under the key so that the next start reads it back.
std::string PathOrDefault(qen::databank::Databank& data, qen::platform::Environment& env,
                          const char* key, const char* default_name) {
  std::string path = data.Query(qen::databank::kRootDatabank, key);
  if (path.empty()) {
    path = env.ProgramDirectory() + default_name;
    data.Set(qen::databank::kRootDatabank, key, path);
  }
  return path;
}

}  // namespace

void Agent::Form_Load() {
  qen::Runtime& rt = state_->runtime;
  qen::databank::Databank& data = rt.data();

  data.InitDatabankAccess();
  rt.files().InitInterfaceAccess();
  // May wait for the maintenance program; timer ticks run inside that wait with the three
  // paths below still empty.
  rt.status().LocateStatusDatabank();
  // Closed while it waited: the unload follows at once, and an agent that never ran registers
  // nothing and announces nothing.
  if (rt.platform().events.CloseRequested()) return;
  rt.status().RegisterApplication(kAppName);
  rt.status().RegisterAdditionalInfo(kAppName, kIdName, kIdValue);

  qen::platform::Environment& env = rt.platform().env;
  state_->SettingsDatabank = PathOrDefault(data, env, kSettingsKey, kSettingsDefault);
  state_->FunctionServerDatabank = data.Query(qen::databank::kRootDatabank, kFunctionServerKey);
  state_->FeaturesDatabank = PathOrDefault(data, env, kFeaturesKey, kFeaturesDefault);

  std::string source;
  rt.messaging().SendMessage(source, kFunctionServer, kAnnouncement);
}

void Agent::Form_Unload() {
  // The agent must not stay registered as running after it has gone, so the unregistration
  // runs even when the goodbye cannot be written; the goodbye's failure is passed on after it.
  std::exception_ptr goodbye_failure;
  try {
    Reply(kGoodbye);
  } catch (...) {
    goodbye_failure = std::current_exception();
  }
  state_->runtime.status().UnregisterApplication(kAppName);
  if (goodbye_failure) std::rethrow_exception(goodbye_failure);
}

}  // namespace tovik::agent
