// A file system that hands every call to another one: the base of wrappers that change only a
// few calls (a test's fault injector, say) and must not lose the rest on the way.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <qen/platform/file_system.h>

namespace qen::platform {

// Passes calls unchanged to a target file system and returns the files, locks and errors that come
// back as they are. Exists and AppendLines are not overridden: the inherited versions run on this
// object, through its own Stat, OpenAppend and FlushFolder, so a subclass that changes one of
// those changes them too.
class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& target) : target_(target) {}
  FileSystem& target() const { return target_; }

  std::optional<FileInfo> Stat(const std::string& path) override { return target_.Stat(path); }
  // Asks the target's own Stamp, where the base class would go through Stat: a subclass that
  // alters what Stat reports must override this and Inspect too, or the answers disagree.
  std::optional<FileStamp> Stamp(const std::string& path) override { return target_.Stamp(path); }
  EntryInfo Inspect(const std::string& path) override { return target_.Inspect(path); }
  std::unique_ptr<InputFile> OpenRead(const std::string& path) override {
    return target_.OpenRead(path);
  }
  std::unique_ptr<OutputFile> OpenAppend(const std::string& path) override {
    return target_.OpenAppend(path);
  }
  std::unique_ptr<OutputFile> CreateNew(const std::string& path) override {
    return target_.CreateNew(path);
  }
  std::unique_ptr<RandomAccessFile> OpenUpdate(const std::string& path) override {
    return target_.OpenUpdate(path);
  }
  void Rename(const std::string& from, const std::string& to) override { target_.Rename(from, to); }
  void Remove(const std::string& path) override { target_.Remove(path); }
  void Link(const std::string& from, const std::string& to) override { target_.Link(from, to); }
  std::unique_ptr<FileLock> TryLock(const std::string& path) override {
    return target_.TryLock(path);
  }
  void CreateDirectories(const std::string& path) override { target_.CreateDirectories(path); }
  // The inherited version does nothing, so without this override a flush would return without
  // waiting for the disk.
  void FlushFolder(const std::string& folder) override { target_.FlushFolder(folder); }
  bool IsShared(const std::string& path) override { return target_.IsShared(path); }
  // The inherited answer is true for any folder, which would hide a target's false.
  bool KeepsIdentity(const std::string& folder) override { return target_.KeepsIdentity(folder); }
  bool OnSharedFileSystem(const std::string& path) override {
    return target_.OnSharedFileSystem(path);
  }
  std::vector<std::string> ListNames(const std::string& folder, std::string_view prefix) override {
    return target_.ListNames(folder, prefix);
  }
  std::string HostPath(const std::string& path) override { return target_.HostPath(path); }
  std::string WindowsPath(const std::string& host_path) override {
    return target_.WindowsPath(host_path);
  }

 private:
  // Not owned: the target must outlive this object.
  FileSystem& target_;
};

}  // namespace qen::platform
