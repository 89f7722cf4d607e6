// Wires the four libraries of one program run together over one set of platform services.
// A test builds a fresh one; main() builds one over the real platform.
#pragma once

#include <qen/databank.h>
#include <qen/interface_files.h>
#include <qen/messaging.h>
#include <qen/platform.h>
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

}  // namespace qen
