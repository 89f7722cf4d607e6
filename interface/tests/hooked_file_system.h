// A file system that lets a test act at chosen moments of an operation: fail once with a given
// reason (a cross-device rename, a write that breaks off), or do what another program would do
// at that moment (append to a queue that has just been moved away).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"

namespace tovik::interface::testing {

class HookedFileSystem : public platform::FileSystem {
 public:
  // Called before each operation with its name ("Stat", "OpenRead", "OpenAppend", "CreateNew",
  // "OpenUpdate", "Rename", "Remove", "TryLock", "Write" through an opened file), its path and,
  // for a rename, the target. May throw to make the operation fail, or act in between.
  using Hook = std::function<void(const std::string& op, const std::string& path,
                                  const std::string& target)>;

  explicit HookedFileSystem(platform::FileSystem& inner) : inner_(inner) {}

  Hook before;

  std::optional<platform::FileInfo> Stat(const std::string& path) override {
    Call("Stat", path);
    return inner_.Stat(path);
  }
  std::unique_ptr<platform::InputFile> OpenRead(const std::string& path) override {
    Call("OpenRead", path);
    return inner_.OpenRead(path);
  }
  std::unique_ptr<platform::OutputFile> OpenAppend(const std::string& path) override {
    Call("OpenAppend", path);
    return std::make_unique<Output>(inner_.OpenAppend(path), *this, path);
  }
  std::unique_ptr<platform::OutputFile> CreateNew(const std::string& path) override {
    Call("CreateNew", path);
    auto file = inner_.CreateNew(path);
    if (!file) return nullptr;
    return std::make_unique<Output>(std::move(file), *this, path);
  }
  std::unique_ptr<platform::RandomAccessFile> OpenUpdate(const std::string& path) override {
    Call("OpenUpdate", path);
    return inner_.OpenUpdate(path);
  }
  void Rename(const std::string& from, const std::string& to) override {
    Call("Rename", from, to);
    inner_.Rename(from, to);
  }
  void Remove(const std::string& path) override {
    Call("Remove", path);
    inner_.Remove(path);
  }
  std::unique_ptr<platform::FileLock> TryLock(const std::string& path) override {
    Call("TryLock", path);
    return inner_.TryLock(path);
  }
  void CreateDirectories(const std::string& path) override { inner_.CreateDirectories(path); }
  std::string HostPath(const std::string& path) override { return inner_.HostPath(path); }
  std::string WindowsPath(const std::string& host) override { return inner_.WindowsPath(host); }

 private:
  class Output : public platform::OutputFile {
   public:
    Output(std::unique_ptr<platform::OutputFile> inner, HookedFileSystem& fs, std::string path)
        : inner_(std::move(inner)), fs_(fs), path_(std::move(path)) {}
    int serial() const override { return inner_->serial(); }
    void Write(std::string_view bytes) override {
      fs_.Call("Write", path_);
      inner_->Write(bytes);
    }
    int64_t initial_size() const override { return inner_->initial_size(); }
    int last_byte() const override { return inner_->last_byte(); }
    void AppendLines(std::string_view bytes) override {
      fs_.Call("Write", path_);
      inner_->AppendLines(bytes);
    }

   private:
    std::unique_ptr<platform::OutputFile> inner_;
    HookedFileSystem& fs_;
    std::string path_;
  };

  void Call(const std::string& op, const std::string& path, const std::string& target = "") {
    if (before) before(op, path, target);
  }

  platform::FileSystem& inner_;
};

}  // namespace tovik::interface::testing
