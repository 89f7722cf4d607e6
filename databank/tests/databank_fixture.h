// Shared fixture of the databank engine tests: a fresh prefix, a fake clock, and a file system
// whose calls a test can intercept to play another program (change files at a chosen moment)
// or to fail once.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "databank/databank.h"
#include "testing/test_platform.h"

namespace tovik::databank {

using HookFunction = std::function<void(const std::string& op, const std::string& path)>;

// A file open for updating whose reads and writes call the hook first ("ReadAt", "WriteAt").
class HookRandomAccessFile : public platform::RandomAccessFile {
 public:
  HookRandomAccessFile(std::unique_ptr<platform::RandomAccessFile> inner, HookFunction& hook,
                       std::string path)
      : inner_(std::move(inner)), hook_(hook), path_(std::move(path)) {}
  int serial() const override { return inner_->serial(); }
  platform::FileStamp Stamp() override { return inner_->Stamp(); }
  size_t ReadAt(int64_t position, char* buffer, size_t n) override {
    if (hook_) hook_("ReadAt", path_);
    return inner_->ReadAt(position, buffer, n);
  }
  void WriteAt(int64_t position, std::string_view bytes) override {
    if (hook_) hook_("WriteAt", path_);
    inner_->WriteAt(position, bytes);
  }
  void Append(std::string_view bytes) override {
    if (hook_) hook_("Append", path_);
    inner_->Append(bytes);
  }

 private:
  std::unique_ptr<platform::RandomAccessFile> inner_;
  HookFunction& hook_;
  std::string path_;
};

// Calls `before` ahead of every file-system call it forwards; the hook may change files
// through the real file system or throw.
class HookFileSystem : public tovik::testing::FaultyFileSystem {
 public:
  using FaultyFileSystem::FaultyFileSystem;
  HookFunction before;

  std::optional<platform::FileInfo> Stat(const std::string& path) override {
    Before("Stat", path);
    return FaultyFileSystem::Stat(path);
  }
  platform::EntryInfo Inspect(const std::string& path) override {
    Before("Inspect", path);
    return FaultyFileSystem::Inspect(path);
  }
  std::unique_ptr<platform::InputFile> OpenRead(const std::string& path) override {
    Before("OpenRead", path);
    return FaultyFileSystem::OpenRead(path);
  }
  std::unique_ptr<platform::OutputFile> OpenAppend(const std::string& path) override {
    Before("OpenAppend", path);
    return FaultyFileSystem::OpenAppend(path);
  }
  std::unique_ptr<platform::OutputFile> CreateNew(const std::string& path) override {
    Before("CreateNew", path);
    return FaultyFileSystem::CreateNew(path);
  }
  std::unique_ptr<platform::RandomAccessFile> OpenUpdate(const std::string& path) override {
    Before("OpenUpdate", path);
    return std::make_unique<HookRandomAccessFile>(FaultyFileSystem::OpenUpdate(path), before, path);
  }
  void Rename(const std::string& from, const std::string& to) override {
    Before("Rename", from);
    FaultyFileSystem::Rename(from, to);
  }
  void Remove(const std::string& path) override {
    Before("Remove", path);
    FaultyFileSystem::Remove(path);
  }

 private:
  void Before(const char* op, const std::string& path) {
    if (before) before(op, path);
  }
};

class DatabankTest : public ::testing::Test {
 protected:
  static constexpr const char* kLog = "C:\\Prog\\Database_IO.log";
  static constexpr const char* kData = "C:\\Data\\data.txt";

  DatabankTest() : fs(tp.real_fs), db(fs, tp.clock, tp.env) {}

  void Put(const std::string& path, const std::string& bytes) { tp.prefix.Write(path, bytes); }
  std::string Get(const std::string& path) { return tp.prefix.Read(path); }
  bool Has(const std::string& path) { return tp.prefix.Exists(path); }

  // The family's temporary directory C:\TEMP recorded in the root databank, and the engine
  // initialised with it (run path C:\Prog).
  void InitWithTemp() {
    Put("C:\\FileLoc", "Temporary path=C:\\TEMP\r\n");
    tp.real_fs.CreateDirectories("C:\\TEMP");
    tp.real_fs.CreateDirectories("C:\\Data");
    db.InitDatabankAccess();
  }

  // Turns logging on with an empty log.
  void StartLog() { db.TrimDatabankLog(false); }
  void ClearLog() {
    if (Has(kLog)) tp.real_fs.Remove(kLog);
  }

  // The texts of the log's lines, without their time stamps.
  std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    const std::string log = Get(kLog);
    size_t start = 0;
    while (start < log.size()) {
      const size_t end = log.find("\r\n", start);
      const std::string line = log.substr(start, end - start);
      const size_t bar = line.find("| ");
      texts.push_back(bar == std::string::npos ? "<no time stamp> " + line : line.substr(bar + 2));
      if (end == std::string::npos) break;
      start = end + 2;
    }
    return texts;
  }

  tovik::testing::TestPlatform tp;
  HookFileSystem fs;
  Databank db;
};

}  // namespace tovik::databank
