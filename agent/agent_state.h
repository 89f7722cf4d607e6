// The agent's state, shared by the source files of its handlers.
#pragma once

#include <optional>
#include <string>

#include "agent/agent.h"

namespace tovik::agent {

struct Agent::State {
  State(qen::Runtime& r, qen::platform::Window& w) : runtime(r), window(w) {}

  qen::Runtime& runtime;
  qen::platform::Window& window;

  std::string SettingsDatabank;
  std::string FunctionServerDatabank;
  std::string FeaturesDatabank;

  // The mouse-over time whose rest has been told but whose record could not be removed yet;
  // while the record still shows it, the rest is not told again.
  std::string told_rest;
  // See NextMouserCheck.
  std::optional<double> next_mouser_check;
};

}  // namespace tovik::agent
