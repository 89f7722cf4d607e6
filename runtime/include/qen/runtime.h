// The family's libraries wired together for one program: Runtime puts the databank engine,
// interface files, status registry and messaging over one set of platform services; Family adds
// this system's own services, so that a program needs nothing else:
//
//   #include <qen/runtime.h>
//   qen::Family family;                                  // drives from the environment
//   family.data().Set("C:\\Prog\\Settings.txt", "Colour", "blue");
//
// Lifetime and threads: a Runtime keeps references to the Platform it is given, which must
// outlive it; a Family owns both. The objects of one Runtime serve one thread: give each thread
// its own Family (they share the files as programs do). Failures: the operations throw
// qen::SystemError (<qen/error.h>) as each library's header says.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <qen/databank.h>
#include <qen/error.h>
#include <qen/interface_files.h>
#include <qen/messaging.h>
#include <qen/platform.h>
#include <qen/platform/services.h>
#include <qen/status_registry.h>

namespace qen {

class Runtime {
 public:
  explicit Runtime(platform::Platform& platform)
      : platform_(platform),
        data_(platform.fs, platform.clock, platform.env),
        files_(data_, platform.fs, platform.clock, platform.env),
        status_(data_, files_, platform),
        messaging_(data_, files_, status_, platform.env) {
    files_.SetLocalIdSource(&status_);
  }
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  platform::Platform& platform() { return platform_; }
  databank::Databank& data() { return data_; }
  interface_files::InterfaceFiles& files() { return files_; }
  status::StatusRegistry& status() { return status_; }
  messaging::Messaging& messaging() { return messaging_; }

 private:
  platform::Platform& platform_;
  databank::Databank data_;
  interface_files::InterfaceFiles files_;
  status::StatusRegistry status_;
  messaging::Messaging messaging_;
};

// A Runtime over this system's own platform services, headless: warnings go to standard error.
class Family {
 public:
  // drives: a host folder that holds the drives instead of the environment's ("": on Linux the
  // prefix QEN_PREFIX names, or ~/.local/share/qen; on Windows the system's own drives).
  explicit Family(std::string drives = {})
      : Family(platform::ServicesOptions::OnDrives(std::move(drives))) {}
  explicit Family(const platform::ServicesOptions& options)
      : services_(platform::MakeServices(options)), runtime_(services_->platform()) {}
  Family(const Family&) = delete;
  Family& operator=(const Family&) = delete;

  Runtime& runtime() { return runtime_; }
  platform::Platform& platform() { return runtime_.platform(); }
  databank::Databank& data() { return runtime_.data(); }
  interface_files::InterfaceFiles& files() { return runtime_.files(); }
  status::StatusRegistry& status() { return runtime_.status(); }
  messaging::Messaging& messaging() { return runtime_.messaging(); }

 private:
  std::unique_ptr<platform::Services> services_;  // first: the runtime uses it
  Runtime runtime_;
};

}  // namespace qen
