// The tests' file system: forwards every call, fails the chosen ones and calls the test's hook
// ahead of each, through the files it opens as well.
#include <functional>
#include <string>

#include <qen/error.h>
#include "common/text.h"
#include "testing/test_platform.h"

namespace tovik::testing {

namespace {

// Calls a test can make fail go through Before, which runs the hook and then Check, which counts
// the call and throws if a rule is due; only afterwards does the call reach the wrapped object, so
// an injected failure leaves the real file untouched. The file wrappers refer back to the
// FaultyFileSystem that opened them and share its rules, counts and switches, so it must outlive
// them. Stamps are altered by Renumber on the way back, whether asked for by name or through an
// opening.
class FaultyInputFile : public qen::platform::InputFile {
 public:
  FaultyInputFile(std::unique_ptr<qen::platform::InputFile> inner, FaultyFileSystem& fs,
                  std::string path)
      : inner_(std::move(inner)), fs_(fs), path_(std::move(path)) {}
  int serial() const override { return inner_->serial(); }
  size_t Read(char* buffer, size_t n) override {
    fs_.Before(nullptr, "Read", path_);
    return inner_->Read(buffer, n);
  }
  std::optional<qen::platform::FileStamp> Stamp() override {
    // Counted as "Stat", like the lookups by name, so one rule or count covers both; the null hook
    // name keeps the hook out.
    fs_.Before(nullptr, "Stat", path_);
    // Tested after Before, so the call is counted even when the stamp is lost, and an injected
    // failure takes precedence.
    if (fs_.LoseOpenedStamp()) return std::nullopt;
    std::optional<qen::platform::FileStamp> stamp = inner_->Stamp();
    // Uses the path given at opening. With numbered_by_name, an opening therefore keeps its old
    // name's number even after the file has been renamed.
    if (stamp) fs_.Renumber(*stamp, path_);
    return stamp;
  }
  void WaitForAppends() override { inner_->WaitForAppends(); }
  std::unique_ptr<qen::platform::FileLock> TryLockShared() override {
    fs_.Before(nullptr, "TryLock", path_);
    return inner_->TryLockShared();
  }
  qen::platform::Writers OtherWriters() override {
    fs_.Before("OtherWriters", "OtherWriters", path_);
    // When the test has set an answer, it replaces the real one and the inner file is not asked.
    if (fs_.writers) return *fs_.writers;
    return inner_->OtherWriters();
  }

 private:
  std::unique_ptr<qen::platform::InputFile> inner_;
  FaultyFileSystem& fs_;
  std::string path_;
};

class FaultyOutputFile : public qen::platform::OutputFile {
 public:
  FaultyOutputFile(std::unique_ptr<qen::platform::OutputFile> inner, FaultyFileSystem& fs,
                   std::string path)
      : inner_(std::move(inner)), fs_(fs), path_(std::move(path)) {}
  int serial() const override { return inner_->serial(); }
  void Write(std::string_view bytes) override {
    fs_.Before("Write", "Write", path_);
    inner_->Write(bytes);
  }
  int64_t initial_size() const override { return inner_->initial_size(); }
  int last_byte() const override { return inner_->last_byte(); }
  void AppendLines(std::string_view bytes) override {
    // Shares the name "Write" with the plain write, so neither rules nor the hook can tell the two
    // apart.
    fs_.Before("Write", "Write", path_);
    inner_->AppendLines(bytes);
  }
  void Flush() override {
    fs_.Before("Flush", "Flush", path_);
    inner_->Flush();
  }

 private:
  std::unique_ptr<qen::platform::OutputFile> inner_;
  FaultyFileSystem& fs_;
  std::string path_;
};

class FaultyRandomAccessFile : public qen::platform::RandomAccessFile {
 public:
  FaultyRandomAccessFile(std::unique_ptr<qen::platform::RandomAccessFile> inner,
                         FaultyFileSystem& fs, std::string path)
      : inner_(std::move(inner)), fs_(fs), path_(std::move(path)) {}
  int serial() const override { return inner_->serial(); }
  qen::platform::FileStamp Stamp() override {
    fs_.Before(nullptr, "Stat", path_);
    ThrowIfStampLost();
    qen::platform::FileStamp stamp = inner_->Stamp();
    fs_.Renumber(stamp, path_);
    return stamp;
  }
  size_t ReadAt(int64_t position, char* buffer, size_t n) override {
    // The hook hears "ReadAt" while rules and counts use "Read", so a rule for "Read" also covers
    // input files.
    fs_.Before("ReadAt", "Read", path_);
    return inner_->ReadAt(position, buffer, n);
  }
  void WriteAt(int64_t position, std::string_view bytes) override {
    fs_.Before("WriteAt", "Write", path_);
    inner_->WriteAt(position, bytes);
  }
  void Append(std::string_view bytes) override {
    fs_.Before("Append", "Write", path_);
    inner_->Append(bytes);
  }
  bool Deleted() override {
    // No Before here: the call is neither counted nor open to a rule, and fails by injection only
    // when the stamp is lost.
    ThrowIfStampLost();
    return inner_->Deleted();
  }
  void Flush() override {
    fs_.Before("Flush", "Flush", path_);
    inner_->Flush();
  }

 private:
  // As a FUSE mount answers for an opening whose name another mount moved away.
  void ThrowIfStampLost() const {
    if (fs_.LoseOpenedStamp()) {
      // Carries the kind kNotFound, which an injected failure from Check does not set.
      // FaultyInputFile answers the same condition with nullopt instead of throwing.
      throw qen::SystemError("Stat", path_, "No such file or directory",
                             qen::SystemError::Kind::kNotFound);
    }
  }
  std::unique_ptr<qen::platform::RandomAccessFile> inner_;
  FaultyFileSystem& fs_;
  std::string path_;
};

}  // namespace

// With after_successes 2, the first two matching calls pass and the third and later ones throw.
// Rules add up; a new one does not replace an earlier one.
void FaultyFileSystem::FailOn(std::string operation, std::string path_part, int after_successes) {
  rules_.push_back({std::move(operation), std::move(path_part), after_successes});
}

// Failed calls are included, because Check counts before it looks at the rules.
int FaultyFileSystem::calls(const std::string& operation) const {
  for (const auto& [name, count] : counts_) {
    if (name == operation) return count;
  }
  return 0;
}

void FaultyFileSystem::Before(const char* hook_name, const std::string& operation,
                              const std::string& path, const std::string& target) {
  // The hook goes first, so it can change files or add a rule that already applies to this call.
  // If it throws, the call is not counted.
  if (hook_name != nullptr && before) before(hook_name, path, target);
  Check(operation, path, target.empty() ? path : target);
}

void FaultyFileSystem::Check(const std::string& operation, const std::string& path,
                             const std::string& other) {
  bool counted = false;
  for (auto& [name, count] : counts_) {
    if (name == operation) {
      ++count;
      counted = true;
    }
  }
  if (!counted) counts_.emplace_back(operation, 1);
  // Rules are tried in the order added, and a throw ends the loop. With a first rule skipping 1
  // and a second skipping 0, one matching call uses up the first rule's skip and then fails by the
  // second.
  for (Rule& rule : rules_) {
    if (rule.operation != operation) continue;
    // Either name of a rename may match; for other operations both are the same path.
    if (!qen::text::ContainsIgnoreCase(path, rule.path_part) &&
        !qen::text::ContainsIgnoreCase(other, rule.path_part)) {
      continue;
    }
    if (rule.skip > 0) {
      --rule.skip;
      continue;
    }
    // The rule stays with skip at 0, so later matching calls fail too. The error names the source
    // of a rename even when the target matched.
    throw qen::SystemError(operation, path, "injected failure");
  }
}

std::optional<qen::platform::FileInfo> FaultyFileSystem::Stat(const std::string& path) {
  Before("Stat", "Stat", path);
  std::optional<qen::platform::FileInfo> info = target().Stat(path);
  if (info) Renumber(info->stamp, path);
  return info;
}

std::optional<qen::platform::FileStamp> FaultyFileSystem::Stamp(const std::string& path) {
  Before("Stat", "Stat", path);
  std::optional<qen::platform::FileStamp> stamp = target().Stamp(path);
  if (stamp) Renumber(*stamp, path);
  return stamp;
}

qen::platform::EntryInfo FaultyFileSystem::Inspect(const std::string& path) {
  Before("Inspect", "Inspect", path);
  qen::platform::EntryInfo entry = target().Inspect(path);
  if (entry.kind != qen::platform::EntryKind::kNone) Renumber(entry.stamp, path);
  // sshfs's protocol carries no link count: every file shows one.
  if (numbered_by_name && entry.kind == qen::platform::EntryKind::kFile) entry.links = 1;
  if (without_birth_times) entry.born_ns = 0;
  // Must follow Renumber, so that the change time is the already shortened modification time and
  // gives away no finer difference.
  if (whole_second_times) entry.changed_ns = entry.stamp.mtime_ns;
  return entry;
}

void FaultyFileSystem::Renumber(qen::platform::FileStamp& stamp, const std::string& path) const {
  // The number follows the name regardless of case: a file replaced under the same name keeps it,
  // while a renamed file gets another.
  if (numbered_by_name) stamp.inode = std::hash<std::string>{}(qen::text::ToUpper(path));
  // Drops the fraction of a second: 5,700,000,000 ns becomes 5,000,000,000.
  if (whole_second_times) stamp.mtime_ns -= stamp.mtime_ns % 1'000'000'000;
}

std::unique_ptr<qen::platform::InputFile> FaultyFileSystem::OpenRead(const std::string& path) {
  Before("OpenRead", "OpenRead", path);
  return std::make_unique<FaultyInputFile>(target().OpenRead(path), *this, path);
}

std::unique_ptr<qen::platform::OutputFile> FaultyFileSystem::OpenAppend(const std::string& path) {
  Before("OpenAppend", "OpenAppend", path);
  return std::make_unique<FaultyOutputFile>(target().OpenAppend(path), *this, path);
}

std::unique_ptr<qen::platform::OutputFile> FaultyFileSystem::CreateNew(const std::string& path) {
  Before("CreateNew", "CreateNew", path);
  auto file = target().CreateNew(path);
  // Null is handed on unwrapped, because the wrapper calls its inner file without checking it.
  if (!file) return nullptr;
  return std::make_unique<FaultyOutputFile>(std::move(file), *this, path);
}

std::unique_ptr<qen::platform::RandomAccessFile> FaultyFileSystem::OpenUpdate(
    const std::string& path) {
  Before("OpenUpdate", "OpenUpdate", path);
  return std::make_unique<FaultyRandomAccessFile>(target().OpenUpdate(path), *this, path);
}

void FaultyFileSystem::Rename(const std::string& from, const std::string& to) {
  Before("Rename", "Rename", from, to);
  target().Rename(from, to);
}

void FaultyFileSystem::Remove(const std::string& path) {
  Before("Remove", "Remove", path);
  target().Remove(path);
}

std::unique_ptr<qen::platform::FileLock> FaultyFileSystem::TryLock(const std::string& path) {
  Before("TryLock", "TryLock", path);
  // The lock is returned unwrapped, so its release is neither counted nor failed.
  return target().TryLock(path);
}

void FaultyFileSystem::CreateDirectories(const std::string& path) {
  Before(nullptr, "CreateDirectories", path);
  target().CreateDirectories(path);
}

void FaultyFileSystem::FlushFolder(const std::string& folder) {
  Before("FlushFolder", "FlushFolder", folder);
  target().FlushFolder(folder);
}

::testing::AssertionResult FailsWith(const std::function<void()>& call,
                                     const std::string& operation, const std::string& path) {
  try {
    call();
  } catch (const qen::SystemError& e) {
    const bool path_matches = path.ends_with('*')
                                  ? e.path().starts_with(path.substr(0, path.size() - 1))
                                  : e.path() == path;
    if (e.operation() == operation && path_matches) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "failed with " << e.operation() << " [" << e.path() << "] (" << e.reason()
           << "), not " << operation << " [" << path << "]";
  }
  return ::testing::AssertionFailure()
         << "did not fail (expected " << operation << " [" << path << "])";
}

}  // namespace tovik::testing
