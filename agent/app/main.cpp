// tovik: the agent. Chooses the real platform (files under the drive prefix, the system clock,
// the Qt window and warning box), wires the runtime and the agent, runs start-up while the
// timers already tick, shows the window and runs the event loop until the window is unloaded.
#include <QApplication>
#include <cstring>
#include <iostream>
#include <string>

#include "agent/agent.h"
#include "agent/app/usage.h"
#include "agent/event_router.h"
#include "agent/handler_guard.h"
#include "platform/platform.h"
#include "platform/posix_services.h"
#include "platform/qt/qt_warning_box.h"
#include "platform/qt/qt_window.h"
#include "platform/qt/termination_signals.h"
#include "runtime/runtime.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << tovik::agent::UsageText(tovik::platform::DefaultPrefix());
      return 0;
    }
    std::cerr << "tovik: unknown argument " << argv[i] << " (see tovik --help)\n";
    return 2;
  }

  QApplication app(argc, argv);

  tovik::platform::QtWarningBox warnings;
  tovik::platform::QtWindow window;
  tovik::platform::PosixServices services(warnings, window);
  tovik::Runtime runtime(services.platform());
  tovik::agent::Agent agent(runtime, window);
  tovik::agent::HandlerGuard guard(services.clock, tovik::agent::ReportToStandardError);
  tovik::agent::EventRouter router(agent, guard);
  runtime.status().SetReporter([&guard](const std::string& text) { guard.Note(text); });

  window.OnReadTime([&router] { router.ReadTime(); });
  window.OnMouser([&router] { router.Mouser(); });
  window.OnUnload([&router] { router.Unload(); });
  // Ctrl+C and SIGTERM close the window as the user would: goodbye, then unregistration.
  tovik::platform::TerminationSignals termination([&window] { window.Unload(); });

  router.Load();
  // An unload during start-up (a "Bye" that came in a wait) has already ended the agent.
  if (window.Unloaded()) return 0;
  window.Show();

  const int status = app.exec();
  window.Unload();  // the event loop may end without the window being closed (once only)
  return status;
}
