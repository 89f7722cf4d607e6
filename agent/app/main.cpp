// tovik: the agent. Makes the real platform (the system's files, clock, environment and process
// start, and the agent's window with its warning box), wires the runtime and the agent, runs
// start-up while the timers already tick, shows the window and runs the event loop until the
// window is unloaded. The timers are woken by changes of the agent's files where the system
// can tell them (QEN_NOTIFICATIONS=off: they poll).
#include <cstring>
#include <iostream>
#include <string>

#include <qen/platform/services.h>
#include <qen/runtime.h>
#include "agent/agent.h"
#include "agent/app/usage.h"
#include "agent/event_router.h"
#include "agent/handler_guard.h"
#include "agent/texts.h"
#include "agent/wake_ups.h"
#include "platform/agent_window.h"
#include "platform/autostart.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << tovik::agent::UsageText(qen::platform::DrivesNote());
      return 0;
    }
    if (std::strcmp(argv[i], "--autostart") == 0) {
      const bool on = i + 1 < argc && std::strcmp(argv[i + 1], "on") == 0;
      if (argc != 3 || (!on && std::strcmp(argv[i + 1], "off") != 0)) {
        std::cerr << "usage: tovik --autostart on|off\n";
        return 2;
      }
      try {
        std::cout << qen::platform::SetAutostart(on) << "\n";
        return 0;
      } catch (const std::exception& e) {
        std::cerr << "tovik: " << e.what() << "\n";
        return 1;
      }
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "tovik " << TOVIK_VERSION << "\n";
      return 0;
    }
    std::cerr << "tovik: unknown argument " << argv[i] << " (see tovik --help)\n";
    return 2;
  }

  const auto window = qen::platform::MakeAgentWindow(argc, argv);
  qen::platform::ServicesOptions options;
  options.warnings = &window->warnings();
  options.events = &window->events();
  options.handles = &window->handles();
  const auto services = qen::platform::MakeServices(options);
  qen::Runtime runtime(services->platform());
  tovik::agent::Agent agent(runtime, *window);
  tovik::agent::HandlerGuard guard(services->platform().clock, tovik::agent::ReportToStandardError);
  tovik::agent::EventRouter router(agent, guard);
  runtime.status().SetReporter([&guard](const std::string& text) { guard.Note(text); });
  runtime.messaging().SetReporter([&guard](const std::string& text) { guard.Note(text); });
  runtime.data().SetReporter([&guard](const std::string& text) { guard.Note(text); });
  runtime.status().SetProgressReporter(
      [](const std::string& news) { std::cerr << "tovik: " << news << "\n"; });

  tovik::agent::WakeUps wake_ups(runtime, agent, router, *window, services->changes());

  window->OnReadTime([&wake_ups] { wake_ups.ReadTime(); });
  window->OnMouser([&wake_ups] { wake_ups.Mouser(); });
  window->OnUnload([&router] { router.Unload(); });

  // Two agents on one inbox would take each other's messages: a person starting a second one
  // is told (it starts all the same: the first may have ended without unregistering).
  try {
    if (runtime.status().IsRunning(tovik::agent::kAppName)) {
      std::cerr << "tovik: warning: another Tovik is registered as running (\"Tovik running\" = "
                   "Yes in STATUS); starting this one too. If none runs, the last one ended "
                   "without unregistering.\n";
    }
  } catch (const std::exception&) {
    // The registry unreadable: start-up reports it.
  }
  wake_ups.Load();
  // An unload during start-up (a "Bye" that came in a wait) has already ended the agent.
  if (window->Unloaded()) return 0;
  window->Show();
  return window->Run();
}
