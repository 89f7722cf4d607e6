// The family console: stands in for the shell and the function server on this computer, so a
// person can talk to Tovik. It takes every entry out of the function server's input queue and
// shows the agent's words ("User:" texts) with their sender, carries out "Shell: Return,APP:TEXT"
// by sending TEXT to APP, shows every other action as a request without running anything, and
// sends what the person types to Tovik with a source line naming this computer.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <qen/runtime.h>

namespace tovik::cli {

inline constexpr const char* kDefaultPoQueue = "C:\\QEN\\QENC.PO.POF";

class Console {
 public:
  Console(qen::Runtime& runtime, std::ostream& out, std::string agent = "Tovik");

  // Records "QENC PO Input" (when missing) and this computer's local ID (when there is none).
  void Setup();
  // Takes every waiting entry out of the queue and shows or carries it out; returns how many.
  int Poll();
  // Sends a line the person typed to the agent.
  void Say(const std::string& line);

  const std::string& queue() const { return queue_; }
  const std::string& local_id() const { return local_id_; }

 private:
  void Handle(const std::string& source, const std::string& action);
  void HandleShell(const std::string& source, const std::string& command);
  void Show(const std::string& text);

  qen::Runtime& runtime_;
  std::ostream& out_;
  std::string agent_;
  std::string queue_;
  std::string local_id_;
};

// `qen console [--script] [--linger SECONDS] [--help]`: returns the exit status.
int RunConsole(qen::Runtime& runtime, const std::vector<std::string>& args);

}  // namespace tovik::cli
