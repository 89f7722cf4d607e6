// What a power cut can leave, worked out from a record of what was done (see the header).
#include "testing/power_cut_file_system.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "common/text.h"
#include "platform/durability.h"
#include "testing/test_platform.h"

namespace tovik::testing {

namespace {

using qen::platform::FileStamp;
using qen::platform::OutputFile;
using qen::platform::RandomAccessFile;

// Names that differ only in case must reach one map entry, so names and folders are compared in
// upper case, while the spelling as given is kept beside the key for use on disk.
std::string Key(const std::string& path) { return qen::text::ToUpper(path); }

// Each change goes to the inner file first and into the record after it, so a call that throws
// leaves no event behind. The record holds whole contents, so a write reads the recorded content,
// changes the copy and hands all of it back.
class RecordedOutputFile : public OutputFile {
 public:
  RecordedOutputFile(std::unique_ptr<OutputFile> inner, PowerCutFileSystem& fs, int id)
      : inner_(std::move(inner)), fs_(fs), id_(id) {}
  int serial() const override { return inner_->serial(); }
  int64_t initial_size() const override { return inner_->initial_size(); }
  int last_byte() const override { return inner_->last_byte(); }
  void Write(std::string_view bytes) override {
    inner_->Write(bytes);
    std::string content = fs_.ContentOf(id_);
    content += bytes;
    fs_.Wrote(id_, std::move(content));
  }
  void AppendLines(std::string_view bytes) override {
    inner_->AppendLines(bytes);
    // The same rule as the file system's: a last line without its break gets one first.
    std::string content = fs_.ContentOf(id_);
    // With "a=1" recorded, appending "b=2\r\n" gives "a=1\r\nb=2\r\n"; an empty file gets no
    // leading break.
    if (!content.empty() && content.back() != '\r' && content.back() != '\n') {
      content += "\r\n";
    }
    content += bytes;
    fs_.Wrote(id_, std::move(content));
  }
  void Flush() override {
    inner_->Flush();
    fs_.Flushed(id_);
  }

 private:
  std::unique_ptr<OutputFile> inner_;
  // A reference, so the recording file system must outlive the files it opened.
  PowerCutFileSystem& fs_;
  // Fixed at opening and tied to the file, not to its name: writes after a rename still land in
  // the same recorded content.
  int id_;
};

class RecordedRandomAccessFile : public RandomAccessFile {
 public:
  RecordedRandomAccessFile(std::unique_ptr<RandomAccessFile> inner, PowerCutFileSystem& fs, int id)
      : inner_(std::move(inner)), fs_(fs), id_(id) {}
  int serial() const override { return inner_->serial(); }
  FileStamp Stamp() override { return inner_->Stamp(); }
  size_t ReadAt(int64_t position, char* buffer, size_t n) override {
    return inner_->ReadAt(position, buffer, n);
  }
  void WriteAt(int64_t position, std::string_view bytes) override {
    inner_->WriteAt(position, bytes);
    std::string content = fs_.ContentOf(id_);
    const auto at = static_cast<size_t>(position);
    // A write beyond the end fills the gap with zero bytes: "abc" with two bytes written at 5
    // becomes seven long, with zeros at 3 and 4. Without the resize, replace would throw for a
    // position past the end.
    if (content.size() < at + bytes.size()) content.resize(at + bytes.size(), '\0');
    content.replace(at, bytes.size(), bytes);
    fs_.Wrote(id_, std::move(content));
  }
  void Append(std::string_view bytes) override {
    inner_->Append(bytes);
    std::string content = fs_.ContentOf(id_);
    content += bytes;
    fs_.Wrote(id_, std::move(content));
  }
  bool Deleted() override { return inner_->Deleted(); }
  void Flush() override {
    inner_->Flush();
    fs_.Flushed(id_);
  }

 private:
  std::unique_ptr<RandomAccessFile> inner_;
  PowerCutFileSystem& fs_;
  int id_;
};

}  // namespace

// Must run before the target is changed: on first sight of an existing file it reads the content
// that stood before the work, the base from which Cut replays.
int PowerCutFileSystem::IdOf(const std::string& path) {
  const std::string key = Key(path);
  if (auto it = live_.find(key); it != live_.end()) return it->second.second;
  // Touched before and gone since: nothing there. Never touched: as it stood before the work.
  if (touched_.contains(key) || !target().Stat(path)) return 0;
  const int id = next_id_++;
  // The same id goes into both maps, but only live_ follows later changes; initial_ gains names
  // and does not lose them.
  initial_[key] = {path, id};
  live_[key] = {path, id};
  touched_[key] = path;
  initial_contents_[id] = qen::platform::ReadWholeFile(target(), path);
  contents_[id] = initial_contents_[id];
  return id;
}

// An empty from marks a creation. No data event is recorded here, so until the first write Cut
// finds no content for the id and takes it as empty.
void PowerCutFileSystem::Made(const std::string& path, int id) {
  Event made;
  made.kind = Kind::kName;
  made.to = path;
  made.made = id;
  events_.push_back(std::move(made));
  live_[Key(path)] = {path, id};
  touched_[Key(path)] = path;
  contents_[id] = "";
}

void PowerCutFileSystem::Wrote(int id, std::string content) {
  // Copied here because the event takes the string itself below.
  contents_[id] = content;
  Event data;
  data.kind = Kind::kData;
  data.id = id;
  data.content = std::move(content);
  events_.push_back(std::move(data));
}

void PowerCutFileSystem::Flushed(int id) {
  // Without flush events Cut keeps the durable content at what stood before the work, or at
  // nothing for a new file.
  if (!honour_flushes) return;
  Event flush;
  flush.kind = Kind::kFlush;
  flush.id = id;
  events_.push_back(std::move(flush));
}

std::unique_ptr<OutputFile> PowerCutFileSystem::OpenAppend(const std::string& path) {
  // Asked before the opening, since a file made by it would otherwise be found and taken for one
  // that stood before the work.
  int id = IdOf(path);
  std::unique_ptr<OutputFile> out = target().OpenAppend(path);
  if (id == 0) {
    id = next_id_++;
    Made(path, id);
  }
  return std::make_unique<RecordedOutputFile>(std::move(out), *this, id);
}

std::unique_ptr<OutputFile> PowerCutFileSystem::CreateNew(const std::string& path) {
  // Called for its effect alone: a file already at the path is noted with its content. When the
  // target then gives null, no creation is recorded.
  IdOf(path);
  std::unique_ptr<OutputFile> out = target().CreateNew(path);
  if (!out) return nullptr;
  const int id = next_id_++;
  Made(path, id);
  return std::make_unique<RecordedOutputFile>(std::move(out), *this, id);
}

std::unique_ptr<RandomAccessFile> PowerCutFileSystem::OpenUpdate(const std::string& path) {
  const int id = IdOf(path);
  std::unique_ptr<RandomAccessFile> file = target().OpenUpdate(path);
  return std::make_unique<RecordedRandomAccessFile>(std::move(file), *this, id);
}

void PowerCutFileSystem::Rename(const std::string& from, const std::string& to) {
  const int id = IdOf(from);
  // A file about to be replaced is noted too, so that a state with the rename undone has both
  // back. With A as 1 and B as 2, keeping the rename leaves B as 1; undoing it leaves A as 1 and B
  // as 2.
  IdOf(to);
  target().Rename(from, to);
  Event rename;
  rename.kind = Kind::kName;
  rename.from = from;
  rename.to = to;
  events_.push_back(std::move(rename));
  live_.erase(Key(from));
  live_[Key(to)] = {to, id};
  touched_[Key(to)] = to;
}

void PowerCutFileSystem::Remove(const std::string& path) {
  IdOf(path);
  target().Remove(path);
  Event removal;
  removal.kind = Kind::kName;
  removal.from = path;
  events_.push_back(std::move(removal));
  // The name stays in touched_, which is how LayOut knows to delete it and how IdOf knows not to
  // look for it on disk again.
  live_.erase(Key(path));
}

void PowerCutFileSystem::Link(const std::string& from, const std::string& to) {
  const int id = IdOf(from);
  IdOf(to);
  target().Link(from, to);
  Event link;
  link.kind = Kind::kName;
  link.from = from;
  link.to = to;
  link.link = true;
  events_.push_back(std::move(link));
  // Both names now share one id, so a write through either shows under both.
  live_[Key(to)] = {to, id};
  touched_[Key(to)] = to;
}

void PowerCutFileSystem::FlushFolder(const std::string& folder) {
  target().FlushFolder(folder);
  if (!honour_flushes) return;
  Event flush;
  flush.kind = Kind::kFlushFolder;
  flush.folder = Key(folder);
  events_.push_back(std::move(flush));
}

// Replays the first `moment` events from the initial files. Data and names are followed apart:
// contents by id, and of the changes of names only the first `names_kept`. The variant, 0 to 2,
// then decides how much unflushed data each named file retains.
PowerCutFileSystem::State PowerCutFileSystem::Cut(size_t moment, size_t names_kept,
                                                  int variant) const {
  std::map<std::string, std::pair<std::string, int>> names = initial_;
  std::map<int, std::string> latest = initial_contents_;
  std::map<int, std::string> durable = initial_contents_;
  size_t name_events = 0;
  for (size_t k = 0; k < moment; ++k) {
    const Event& e = events_[k];
    switch (e.kind) {
      case Kind::kData:
        latest[e.id] = e.content;
        break;
      case Kind::kFlush:
        durable[e.id] = latest[e.id];
        break;
      case Kind::kFlushFolder:
        break;
      case Kind::kName:
        // With three changes and names_kept at 1, the first is applied and the other two are
        // passed over. The count must go up for skipped changes as well.
        if (name_events++ >= names_kept) break;
        if (e.from.empty()) {
          names[Key(e.to)] = {e.to, e.made};
        } else if (e.to.empty()) {
          names.erase(Key(e.from));
        } else if (auto it = names.find(Key(e.from)); it != names.end()) {
          // Taken before the erase, which ends the iterator's validity.
          const int id = it->second.second;
          if (!e.link) names.erase(it);
          names[Key(e.to)] = {e.to, id};
        }
        break;
    }
  }
  State state;
  state.finished = moment == events_.size();
  static const char* const kVariants[] = {"all data kept", "unflushed data lost",
                                          "unflushed data cut at a block"};
  state.moment = "power cut after " + std::to_string(moment) + " of " +
                 std::to_string(events_.size()) + " steps, " + std::to_string(names_kept) +
                 " changes of names kept, " + kVariants[variant];
  for (const auto& [key, named] : names) {
    // An id with no data or flush event so far gets an empty string here, as a file just made
    // should.
    const std::string& now = latest[named.second];
    const std::string& kept = durable[named.second];
    std::string content = now;
    if (variant == 1) {
      content = kept;
    } else if (variant == 2 && now.size() > kept.size() && now.compare(0, kept.size(), kept) == 0) {
      const size_t unflushed = now.size() - kept.size();
      // Cuts at the next block boundary. With block 16, 20 bytes flushed and 50 written, 12 of the
      // 30 unflushed bytes stay, giving 32. With 30 written the boundary lies past the end, so
      // half of the 10 stays, giving 25. The block must not be zero.
      size_t cut = std::min(unflushed, block - kept.size() % block);
      if (cut == unflushed) cut = unflushed / 2;
      content = now.substr(0, kept.size() + cut);
    }
    state.files[key] = {named.first, content};
  }
  return state;
}

// Goes through the moments in order, tracking how many changes of names have happened and how many
// of them a folder flush has made permanent, and asks Cut for each possible count and variant
// between.
std::vector<PowerCutFileSystem::State> PowerCutFileSystem::PowerCuts() const {
  std::set<State> states;
  std::vector<State> ordered;
  // Names changed before a flush of their folder stay; the rest may be undone, latest first.
  std::vector<std::pair<std::string, std::string>> name_folders;  // per change of names
  size_t forced = 0;
  for (size_t moment = 0; moment <= events_.size(); ++moment) {
    if (moment > 0) {
      const Event& e = events_[moment - 1];
      if (e.kind == Kind::kName) {
        name_folders.push_back({e.from.empty() ? "" : Key(qen::platform::FolderOfPath(e.from)),
                                e.to.empty() ? "" : Key(qen::platform::FolderOfPath(e.to))});
      } else if (e.kind == Kind::kFlushFolder) {
        for (size_t j = forced; j < name_folders.size(); ++j) {
          // A rename between folders is settled by a flush of either one.
          if (name_folders[j].first == e.folder || name_folders[j].second == e.folder) {
            // Names are undone only from the end, so settling one change settles those before it,
            // whatever their folder. After changes in A, B and A, a flush of B gives 2, and only
            // the third may still be undone.
            forced = j + 1;
          }
        }
      }
    }
    for (size_t kept = forced; kept <= name_folders.size(); ++kept) {
      for (int variant = 0; variant < 3; ++variant) {
        State state = Cut(moment, kept, variant);
        // States compare by finished and files, not by the moment text, so of equal states the
        // earliest found stays and its text names the cut.
        if (states.insert(state).second) ordered.push_back(std::move(state));
      }
    }
  }
  return ordered;
}

PowerCutFileSystem::State PowerCutFileSystem::Now() const {
  size_t names = 0;
  for (const Event& e : events_) names += e.kind == Kind::kName ? 1 : 0;
  return Cut(events_.size(), names, 0);
}

void CopyFolder(const std::string& from_host_dir, const std::string& to_host_dir) {
  // File by file: a copy of a whole folder onto one that exists fails with some standard
  // libraries (mingw-w64's), whatever the options.
  namespace fsys = std::filesystem;
  // A folder is visited before what it contains, so it exists by the time its files are copied.
  // Files found only in the destination are left there.
  for (const fsys::directory_entry& entry : fsys::recursive_directory_iterator(from_host_dir)) {
    const fsys::path to = fsys::path(to_host_dir) / fsys::relative(entry.path(), from_host_dir);
    if (entry.is_directory()) {
      fsys::create_directories(to);
    } else if (entry.is_regular_file()) {
      fsys::copy_file(entry.path(), to, fsys::copy_options::overwrite_existing);
    }
  }
}

void PowerCutFileSystem::LayOut(const State& state, TempPrefix& prefix) const {
  // All touched names go first, then the state's files are written. After a kept rename of A to B
  // the state holds only B, and A from the snapshot would otherwise remain. The error code lets a
  // name that is already absent pass.
  for (const auto& [key, name] : touched_) {
    std::error_code gone;
    std::filesystem::remove(prefix.Host(name), gone);
  }
  for (const auto& [key, file] : state.files) prefix.Write(file.first, file.second);
}

std::vector<std::string> PowerCutFileSystem::Touched() const {
  std::vector<std::string> names;
  for (const auto& [key, name] : touched_) names.push_back(name);
  return names;
}

PowerCutFileSystem& PowerCutScene::Record(bool flushes) {
  // Has to come before the work runs, because the later states are laid over this copy. Calling
  // Record again replaces the recorder, and the reference given earlier no longer holds.
  CopyFolder(before.prefix.host_dir(), snapshot.host_dir());
  recorded = std::make_unique<PowerCutFileSystem>(before.real_fs);
  recorded->honour_flushes = flushes;
  return *recorded;
}

// Needs Record to have been called. Each state gets its own platform, so whatever look does to the
// files cannot reach the next state.
void PowerCutScene::ForEachState(
    const std::function<void(const PowerCutFileSystem::State&, TestPlatform&)>& look) const {
  for (const PowerCutFileSystem::State& state : recorded->PowerCuts()) {
    TestPlatform after;
    CopyFolder(snapshot.host_dir(), after.prefix.host_dir());
    recorded->LayOut(state, after.prefix);
    look(state, after);
  }
}

std::string PowerCutScene::ReadNow(const std::string& path) const {
  TestPlatform now;
  CopyFolder(snapshot.host_dir(), now.prefix.host_dir());
  recorded->LayOut(recorded->Now(), now.prefix);
  return now.prefix.Read(path);
}

}  // namespace tovik::testing
