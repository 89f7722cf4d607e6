// The file system with its flushes taken out, for the benchmarks only: it prices the engine's
// own work apart from the disk's, beside the same work through the real file system (whose
// rewrites always wait for the disk). No program of the family runs over it.
#pragma once

#include <memory>
#include <string>

#include "platform/forwarding_file_system.h"

namespace tovik::bench {

// Passes file work on to the target file system and drops the flush requests on the way. Files
// opened for appending, creating or updating come back inside a wrapper that owns the target's
// file and forwards its calls, except Flush, which does nothing. Folder flushes end here as well.
// Operations not overridden here keep the behaviour of the forwarding base class.
class UnflushedFileSystem : public qen::platform::ForwardingFileSystem {
 public:
  using ForwardingFileSystem::ForwardingFileSystem;

  std::unique_ptr<qen::platform::OutputFile> OpenAppend(const std::string& path) override {
    return Wrap(target().OpenAppend(path));
  }
  // The caller's last argument is ignored: the target gets false even when true was passed. No
  // file object is handed out on this path, so the wrappers below cannot step in and the flag has
  // to be changed here.
  int AppendLines(const std::string& path, std::string_view bytes, bool) override {
    return target().AppendLines(path, bytes, false);
  }
  std::unique_ptr<qen::platform::OutputFile> CreateNew(const std::string& path) override {
    return Wrap(target().CreateNew(path));
  }
  std::unique_ptr<qen::platform::RandomAccessFile> OpenUpdate(const std::string& path) override {
    return std::make_unique<Update>(target().OpenUpdate(path));
  }
  void FlushFolder(const std::string&) override {}

 private:
  class Output : public qen::platform::OutputFile {
   public:
    explicit Output(std::unique_ptr<qen::platform::OutputFile> inner) : inner_(std::move(inner)) {}
    int serial() const override { return inner_->serial(); }
    void Write(std::string_view bytes) override { inner_->Write(bytes); }
    int64_t initial_size() const override { return inner_->initial_size(); }
    int last_byte() const override { return inner_->last_byte(); }
    void AppendLines(std::string_view bytes) override { inner_->AppendLines(bytes); }
    // Nothing is lost by returning at once: this wrapper keeps no buffer, so earlier writes have
    // already been handed to inner_.
    void Flush() override {}

   private:
    std::unique_ptr<qen::platform::OutputFile> inner_;
  };
  class Update : public qen::platform::RandomAccessFile {
   public:
    explicit Update(std::unique_ptr<qen::platform::RandomAccessFile> inner)
        : inner_(std::move(inner)) {}
    int serial() const override { return inner_->serial(); }
    qen::platform::FileStamp Stamp() override { return inner_->Stamp(); }
    size_t ReadAt(int64_t position, char* buffer, size_t n) override {
      return inner_->ReadAt(position, buffer, n);
    }
    void WriteAt(int64_t position, std::string_view bytes) override {
      inner_->WriteAt(position, bytes);
    }
    void Append(std::string_view bytes) override { inner_->Append(bytes); }
    bool Deleted() override { return inner_->Deleted(); }
    void Flush() override {}

   private:
    std::unique_ptr<qen::platform::RandomAccessFile> inner_;
  };
  static std::unique_ptr<qen::platform::OutputFile> Wrap(
      std::unique_ptr<qen::platform::OutputFile> inner) {
    // A null from the target stays null, so a caller's null test still works; a wrapper around it
    // would look like an open file and dereference null on its first forwarded call.
    if (!inner) return nullptr;
    return std::make_unique<Output>(std::move(inner));
  }
};

}  // namespace tovik::bench
