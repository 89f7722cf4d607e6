// Module state of messaging.
#pragma once

#include <string>
#include <string_view>

#include <qen/messaging.h>

namespace qen::messaging {

inline constexpr const char* kConsoleLog = "Console_use.log";

struct Messaging::State {
  State(databank::Databank& data, interface_files::InterfaceFiles& files,
        interface_files::LocalIdSource& local_id, platform::Environment& env)
      : data(data), files(files), local_id(local_id), env(env) {}

  databank::Databank& data;
  interface_files::InterfaceFiles& files;
  interface_files::LocalIdSource& local_id;
  platform::Environment& env;

  bool console_logging = false;  // ConsoleLogging
  std::string reply_target;      // ReplyTarget

  // A message that was handed out although its removal from the queue failed. It is not handed
  // out again: while it stays on top, each call tries the removal once more instead.
  struct Unremoved {
    bool active = false;
    std::string path;
    std::string header;  // the entry's header carries its time stamp
    std::string text;
  } unremoved;
  Reporter reporter;

  void Log(const std::string& text) { files.WriteLog(kConsoleLog, text); }

  // A computer ID never holds "[" or "]" (they frame the target of an action line) nor a line
  // break (it would begin a line of its own). A sender or target that does is no computer ID:
  // it counts as none, and the console log says so.
  static bool IsComputerId(std::string_view id) {
    return id.find_first_of("[]\r\n") == std::string_view::npos;
  }
  void LogNoComputerId(const std::string& role, const std::string& id) {
    if (console_logging) Log("Not a computer ID, taken as none: " + role + " [" + id + "]");
  }
};

}  // namespace qen::messaging
