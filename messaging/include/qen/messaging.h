// Messaging: sending a message line to the function server (or through it to another
// computer), receiving the next message for an application, and the shell's control commands.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <qen/export.h>

#include <qen/databank.h>
#include <qen/interface_files.h>
#include <qen/platform/environment.h>

namespace qen::messaging {

class QEN_CXX_API Messaging {
 public:
  Messaging(databank::Databank& data, interface_files::InterfaceFiles& files,
            interface_files::LocalIdSource& local_id, platform::Environment& env);
  ~Messaging();
  Messaging(const Messaging&) = delete;
  Messaging& operator=(const Messaging&) = delete;

  // source is in/out: it becomes the local ID when blank or "0.0.0.0".
  void SendMessage(std::string& source, const std::string& target, const std::string& text);
  void SendReply(const std::string& text);
  void TrimConsoleLog(bool keep_previous);
  bool ConsoleLogging() const;

  // Never throws: every failing step is skipped and the next one runs.
  std::string ReceiveMessage(const std::string& app, int32_t app_type);
  std::string& ReplyTarget();

  // source is in/out, as for SendMessage.
  void ConvertControlCommand(const std::string& app, std::string& source, int32_t command,
                             const std::string& parameter);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qen::messaging
