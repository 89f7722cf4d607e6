// Wake-ups on file changes, so that a program polling a file can sleep until it changes instead
// of looking again and again. A watch covers one file: its folder is watched, and a change of
// the file's name (written, created, replaced, renamed, removed) is told. Where the system cannot
// tell (a network share, a file system without notifications, a missing folder, an error, or
// notifications switched off), Watch says so and the caller keeps polling.
//
// Changes are told from the program's event loop, on its one thread, like a timer's tick.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <qen/export.h>

#include <qen/platform/environment.h>

namespace qen::platform {

class QEN_CXX_API FileWatch {
 public:
  virtual ~FileWatch() = default;  // ends the watch
  // False once the system has stopped telling (the folder was removed or moved away, or the
  // watch broke): the caller polls from then on, or watches anew.
  virtual bool Active() const = 0;
};

class QEN_CXX_API ChangeNotifier {
 public:
  virtual ~ChangeNotifier() = default;
  // Calls on_change after the file at path (a Windows path) has changed, and once more when the
  // watch stops being active. Changes that come close together may be told once; a change of
  // another file in the same folder may be told too (when the system cannot say which file it
  // was). Null when changes of that file cannot be told. The notifier outlives its watches; a
  // callback may end or start watches, its own among them.
  virtual std::unique_ptr<FileWatch> Watch(const std::string& path,
                                           std::function<void()> on_change) = 0;
};

// Tells nothing: every watch is refused. For programs without an event loop, and where
// notifications are switched off.
class QEN_CXX_API NoChangeNotifier : public ChangeNotifier {
 public:
  std::unique_ptr<FileWatch> Watch(const std::string&, std::function<void()>) override {
    return nullptr;
  }
};

// The event loop's side of notifications: it waits for a system handle (a descriptor on Linux, a
// waitable handle on Windows) among its other events and calls on_ready, on its thread, whenever
// the handle is ready. A notifier gives it its handle once.
class QEN_CXX_API HandleWatcher {
 public:
  virtual ~HandleWatcher() = default;
  // False when this loop cannot wait for the handle.
  virtual bool WatchHandle(std::intptr_t handle, std::function<void()> on_ready) = 0;
};

// The environment variable that switches notifications off ("0", "off" or "no"): every timer
// then polls as it always has. For comparisons and tests.
inline constexpr const char* kNotificationsVariable = "QEN_NOTIFICATIONS";

inline bool NotificationsSwitchedOff(Environment& env) {
  std::string value = env.Get(kNotificationsVariable);
  for (char& c : value) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return value == "0" || value == "off" || value == "no";
}

}  // namespace qen::platform
