// The status module's state behind StatusRegistry's pimpl, and the small helpers that every
// part of the module shares (logging to "STATUS.log", reporting to a person).
#pragma once

#include <string>

#include <qen/status_registry.h>

namespace qen::status {

struct StatusRegistry::State {
  State(databank::Databank& d, interface_files::InterfaceFiles& f, platform::Platform& p)
      : data(d), files(f), platform(p) {}

  databank::Databank& data;
  interface_files::InterfaceFiles& files;
  platform::Platform& platform;

  std::string status_path;  // StatusPath
  bool logging = false;     // StatusLogging
  bool size_guard_enabled = true;
  Reporter reporter;
  Reporter progress;  // the size guard's wait, as it goes on

  // One line to "STATUS.log", only while logging is on.
  void Log(const std::string& text) {
    if (logging) files.WriteLog(kStatusLog, text);
  }
  // A sentence for a person, through the reporter when one is set.
  void Report(const std::string& text) {
    if (reporter) reporter(text);
  }

  std::string Query(const std::string& key) { return data.Query(status_path, key); }
  void Set(const std::string& key, const std::string& value) { data.Set(status_path, key, value); }
};

}  // namespace qen::status
