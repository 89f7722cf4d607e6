// Messaging: sending a message line to the function server (or through it to another
// computer), receiving the next message for an application, and the shell's control commands.
//
// Lifetime and threads: the Databank, InterfaceFiles, LocalIdSource and environment given to the
// constructor must outlive the Messaging. One object serves one thread.
//
// Failures: SendMessage, SendReply and ConvertControlCommand throw qen::SystemError
// (<qen/error.h>) when the function server's queue cannot be written; ReceiveMessage never
// throws.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <qen/databank.h>
#include <qen/export.h>
#include <qen/interface_files.h>
#include <qen/platform/environment.h>

namespace qen::messaging {

// Which file of an application ReceiveMessage reads: its interface file ("<app> interface" in
// the root databank) or its outbox ("<app> outbox"). Other values name neither (the key's kind
// word is empty), as the family's programs have it.
enum class AppType : int32_t { kInterface = 0, kOutbox = 1 };

// The shell's numbered control commands, as ConvertControlCommand sends them.
enum class ControlCommand : int32_t {
  kIp = 1,           // "Shell: IP," + parameter
  kSynchronize = 2,  // "Shell: Please synchronize"
  kSendId = 3,       // "Shell: Send ID"
  kSendIdList = 4,   // "Shell: Send ID List"
  kId = 5,           // "Shell: ID," + parameter
  kRemove = 6,       // "Shell: Remove," + parameter
  kStatus = 7,       // "Shell: Status," + parameter
  kEchoReply = 8,    // "Shell: Return, " + app + ": Echo reply"
  kQenPlug = 9,      // "Shell: QEN Plug," + parameter
};

class QEN_CXX_API Messaging {
 public:
  Messaging(databank::Databank& data, interface_files::InterfaceFiles& files,
            interface_files::LocalIdSource& local_id, platform::Environment& env);
  ~Messaging();
  Messaging(const Messaging&) = delete;
  Messaging& operator=(const Messaging&) = delete;

  // source is in/out: it becomes the local ID when blank or "0.0.0.0".
  void SendMessage(std::string& source, const std::string& target, const std::string& text);
  void SendMessage(std::string_view source, const std::string& target, const std::string& text);
  // Sends on behalf of the sender of the message last received: the reply target is the source,
  // and becomes the local ID (for the next call too) when it is blank or "0.0.0.0".
  void SendForSender(const std::string& target, const std::string& text);
  void SendReply(const std::string& text);
  void TrimConsoleLog(bool keep_previous);
  bool ConsoleLogging() const;

  // Never throws: every failing step is skipped and the next one runs. A message whose removal
  // from the queue fails is handed out all the same, once; while it stays on top, later calls
  // try its removal again and hand out nothing.
  std::string ReceiveMessage(const std::string& app, AppType app_type);
  // Receives a sentence for a person: a top entry whose removal failed (once per entry, not on
  // every call that tries it again). The default reports nothing; programs wire it to standard
  // error.
  using Reporter = std::function<void(const std::string&)>;
  void SetReporter(Reporter reporter);
  // The source of the message last received, where replies go.
  const std::string& ReplyTarget() const;
  // For a program that answers a message it did not take through ReceiveMessage.
  void SetReplyTarget(std::string target);

  // source is in/out, as for SendMessage. A number outside the list sends an empty line.
  void ConvertControlCommand(const std::string& app, std::string& source, ControlCommand command,
                             const std::string& parameter);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qen::messaging
