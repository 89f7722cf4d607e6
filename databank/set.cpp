// Writing one value (Set): appending, inscription in place, or the standard method (a
// whole-file rewrite through the swap file); and RemoveEntry.
#include <optional>
#include <string>

#include <qen/databank.h>
#include <qen/error.h>
#include "common/text.h"
#include "databank/entry_finder.h"
#include "databank/internal/databank_state.h"
#include "databank/internal/lines.h"
#include "databank/internal/scanner.h"

namespace qen::databank {

namespace {

// The first entry of a key in the file, with its exact position (whatever line ends the file
// uses).
struct FoundLine {
  bool found = false;
  bool recorded = false;    // its value already equals the new one (trimmed, any letter case)
  int64_t offset = 0;       // of the line's first byte, from 0
  size_t length = 0;        // without its line break
  size_t equals = 0;        // index of its first "="
  int64_t length_seen = 0;  // the file's length as the search read it, when not found
  int last_byte = -1;       // the last byte the search read, when not found
};

// Reads a file opened for updating from its start, for the search before an inscription.
class SequentialReader : public platform::InputFile {
 public:
  explicit SequentialReader(platform::RandomAccessFile& file) : file_(file) {}
  int serial() const override { return file_.serial(); }
  size_t Read(char* buffer, size_t n) override {
    const size_t got = file_.ReadAt(position_, buffer, n);
    position_ += static_cast<int64_t>(got);
    return got;
  }
  std::optional<platform::FileStamp> Stamp() override { return std::nullopt; }  // never asked

 private:
  platform::RandomAccessFile& file_;
  int64_t position_ = 0;
};

FoundLine FindLine(internal::DatabankState& s, platform::InputFile& in, std::string_view key,
                   std::string_view value) {
  FoundLine result;
  internal::ScanBuffer buffer(s.scan_buffer, s.scan_busy);
  const internal::FoundEntry entry = internal::FindEntry(in, buffer.get(), key);
  if (!entry.found) {
    result.length_seen = entry.bytes_read;
    result.last_byte = entry.last_byte;
    return result;
  }
  result.found = true;
  const std::string_view room = entry.line.substr(entry.equals + 1);
  result.recorded = text::EqualsIgnoreCase(text::TrimView(room), text::TrimView(value));
  result.offset = entry.offset;
  result.length = entry.line.size();
  result.equals = entry.equals;
  return result;
}

FoundLine FindLine(internal::DatabankState& s, const std::string& name, const std::string& path,
                   std::string_view key, std::string_view value) {
  std::unique_ptr<platform::InputFile> in = s.OpenReadIfPresent(name, path);
  if (!in) return {};  // gone meanwhile: no entry to find
  return FindLine(s, *in, key, value);
}

// Reads the found line again with the byte on each side of it and checks that it is still the
// same key's entry at the same place. Gives those bytes (the one before the line only when the
// line is not the file's first), or nullopt when the file changed there.
std::optional<std::string> ReadLineAgain(platform::RandomAccessFile& file, const FoundLine& at,
                                         std::string_view key) {
  const int64_t start = at.offset > 0 ? at.offset - 1 : 0;
  const size_t lead = static_cast<size_t>(at.offset - start);
  std::string bytes(lead + at.length + 1, '\0');
  const size_t got = file.ReadAt(start, bytes.data(), bytes.size());

  if (got < lead + at.length) return std::nullopt;
  if (lead == 1 && !internal::IsLineBreak(static_cast<unsigned char>(bytes[0]))) {
    return std::nullopt;
  }
  if (got > lead + at.length &&
      !internal::IsLineBreak(static_cast<unsigned char>(bytes[lead + at.length]))) {
    return std::nullopt;
  }
  const std::string_view line(bytes.data() + lead, at.length);
  internal::EntryParts parts;
  if (internal::HasLineBreak(line) || !internal::SplitEntry(line, parts) ||
      parts.equals != at.equals || !internal::KeyMatches(parts.key, key)) {
    return std::nullopt;
  }
  return bytes;
}

// The room of the line as ReadLineAgain gave it.
std::string_view RoomOf(const std::string& bytes, const FoundLine& at) {
  const size_t lead = at.offset > 0 ? 1 : 0;
  return std::string_view(bytes).substr(lead + at.equals + 1, at.length - at.equals - 1);
}

// Overwrites the room of the found line with the padded value. Reads the line again first
// (unless `checked` holds what ReadLineAgain gave just now); nullopt when the file changed
// under us (the caller then uses the standard method). Gives the number of bytes that
// differed, which the write changed.
std::optional<int64_t> OverwriteRoom(platform::FileSystem& fs, const std::string& path,
                                     const platform::FileStamp& seen,
                                     std::unique_ptr<platform::RandomAccessFile>& file,
                                     const FoundLine& at, std::string_view key,
                                     std::string_view padded, std::optional<std::string> checked) {
  if (!file) {
    try {
      file = fs.OpenUpdate(path);
    } catch (const SystemError&) {
      // Moved aside (and perhaps created anew) by another program's rewrite: the standard method
      // waits for it. The very same file that cannot be opened is a failure.
      const auto now = fs.Stamp(path);
      if (now && *now == seen) throw;
      return std::nullopt;
    }
    checked.reset();
  }
  if (!checked) checked = ReadLineAgain(*file, at, key);
  if (!checked) return std::nullopt;

  const std::string_view room = RoomOf(*checked, at);  // as long as the padded value
  int64_t differing = 0;
  for (size_t k = 0; k < padded.size(); ++k) {
    if (room[k] != padded[k]) ++differing;
  }
  // The whole room in one write rather than byte by byte: two programs inscribing the entry
  // at the same moment then leave one value or the other, never a mixture of both.
  if (differing > 0) file->WriteAt(at.offset + static_cast<int64_t>(at.equals + 1), padded);
  return differing;
}

}  // namespace

// One Set, taken in its steps. The steps record what they did; the log lines are made from that
// record at the end.
class internal::DatabankState::ValueWrite {
 public:
  ValueWrite(DatabankState& s, const std::string& name, const std::string& path,
             const std::string& key, std::string_view value)
      : s_(s),
        name_(name),
        path_(path),
        key_(key),
        trimmed_path_(text::TrimView(path)),
        trimmed_key_(text::TrimView(key)),
        written_value_(value),
        removing_(text::TrimView(written_value_).empty()) {}

  bool Removing() const { return removing_; }
  bool Found() const { return at_.found; }
  bool Recorded() const { return at_.recorded; }
  bool FitsInPlace() const { return written_value_.size() <= Room(); }

  // The write cache is checked with the stamp of the file opened for the search (one fstat)
  // rather than of its path (a separate lookup), unless the last Set of this file was
  // answered from it: then a lookup of the path is all a repeated value costs.
  bool AnsweredFromWriteCache() {
    if (trimmed_path_ != s_.write_hit_path) OpenForUpdate();
    // A databank that another program's rewrite has moved aside is waited for: an entry
    // appended to a new file in its place would only come back in front of the old content.
    if (update_) {
      try {
        info_ = update_->Stamp();
      } catch (const SystemError& e) {
        // No longer to be told through the opening (a shared folder's other mount moved it):
        // the path is asked, and the file searched through a plain read.
        if (e.kind() != SystemError::Kind::kNotFound) throw;
        update_.reset();
      }
    }
    if (!update_) info_ = s_.StampWaiting(name_, path_);
    if (info_) {
      const std::string_view trimmed_value = text::TrimView(written_value_);
      const internal::ValueSlot* hit = s_.caches.write.Find([&](const internal::ValueSlot& slot) {
        return !slot.path.empty() && slot.stamp == *info_ &&
               text::TrimView(slot.path) == trimmed_path_ &&
               text::TrimView(slot.key) == trimmed_key_ &&
               text::TrimView(slot.value) == trimmed_value;
      });
      if (hit != nullptr) {
        s_.write_hit_path = trimmed_path_;
        cached_value_ = hit->value;
        return true;
      }
    }
    s_.write_hit_path.clear();
    return false;
  }

  // Finds the key's first entry, through the line known from the last search when it can.
  void FindEntry() {
    // One opening serves the search and the inscription or the append; a file that cannot be
    // opened for writing (or is gone for a moment) is searched through a plain read.
    if (info_ && !tried_update_) OpenForUpdate();
    if (!ReadKnownLine()) Search();
    internal::KnownLine& known = s_.caches.known_line;
    if (at_.found && info_) {
      known.Remember(trimmed_path_, trimmed_key_, *info_, at_.offset, at_.length, at_.equals);
    } else {
      known.Forget();
    }
    // Kept open only for the append or the inscription that follows.
    if (at_.found && (at_.recorded || !FitsInPlace())) update_.reset();
  }

  // Appends the entry. False when the standard method must write it again.
  bool Append() {
    // While a rewrite of ours is at work, or one stopped, the file at the path may be one that a
    // program taking no lock created meanwhile: the old content goes in front of it, older
    // entries of the key with it. The standard method waits for that rewrite instead.
    if (SwapStands()) return false;
    int64_t appended = 0;
    if (update_) {
      appended = AppendThroughOpenFile();
    } else {
      s_.AppendEntry(name_, path_, key_ + "=" + written_value_, &appended);
    }
    if (WrittenIntoMovedFile() || SwapStands()) return false;
    // Something else was written since the search: it may have read a file that another
    // program's rewrite was still copying back, and an old entry of the key copied in
    // meanwhile would come before the new one. The new entry must be the first of its key, or
    // the standard method writes it again.
    if (after_ && after_->size == at_.length_seen + appended) return true;
    const FoundLine first = FindLine(s_, name_, path_, trimmed_key_, written_value_);
    return first.found && first.recorded;
  }

  // Writes the value, padded with spaces to the old one's length, over it in place. False when
  // the standard method must write it instead.
  bool Inscribe() {
    inscribing_ = true;
    const size_t room = Room();
    std::string padded = written_value_;
    if (padded.size() < room) {
      padded.resize(room, ' ');
      enlarged_to_ = room;
    }
    const std::optional<int64_t> bytes = OverwriteRoom(s_.fs, path_, *info_, update_, at_,
                                                       trimmed_key_, padded, std::move(checked_));
    if (!bytes) {
      update_.reset();
      return false;  // the line moved or changed since it was found
    }
    inscribed_ = *bytes;
    if (inscribed_ > 0 && s_.FullDurability()) update_->Flush();
    written_value_ = std::move(padded);
    if (WrittenIntoMovedFile()) return false;
    // An inscription moves no line: the next version of the file has it at the same place.
    if (after_) s_.caches.known_line.Restamp(*info_, *after_);
    // Same length, and within the file system's timestamp granularity the same time:
    // the stamp may not show this write, so nothing cached under it can be trusted.
    if (inscribed_ > 0 && after_ && *after_ == *info_) s_.caches.Forget(*after_);
    return true;
  }

  // The standard method: the whole file rewritten through the swap file, without the key's
  // entries and with the new one (if any) at its end.
  void RewriteWhole() {
    standard_ = true;
    after_.reset();
    // Our own opening of the databank would keep the rewrite from moving it under Windows: the
    // rewrite would wait out its own opening.
    update_.reset();
    const std::string new_line =
        removing_ ? std::string() : std::string(trimmed_key_) + "=" + text::Trim(written_value_);
    const DatabankState::Rewrite rewrite = s_.RewriteThroughSwap(
        name_, path_, DatabankState::WithoutEntriesOf(std::string(trimmed_key_), new_line));
    databank_serial_ = rewrite.databank_serial;
    swap_serial_ = rewrite.swap_serial;
    if (!rewrite.done && !removing_) s_.AppendEntry(name_, path_, new_line);
  }

  void StoreInWriteCache() {
    if (!after_) after_ = s_.fs.Stamp(path_);
    if (after_) s_.caches.write.Store({text::Trim(path_), *after_, key_, written_value_});
  }

  // Every log line of a Set is made here.
  void Log() const {
    if (!s_.logging) return;
    if (cached_value_) {
      s_.self.WriteDatabankLog("Database " + std::string(trimmed_path_) + " Set [" +
                               std::string(trimmed_key_) + "] ==>> DeCached from write cache [" +
                               text::Trim(*cached_value_) + "] value already recorded");
      return;
    }
    s_.self.WriteDatabankLog("Database " + name_ + " serial " + std::to_string(databank_serial_) +
                             " Set [" + key_ + "], [" + written_value_ + "]");
    s_.self.WriteDatabankLog(" Methods: " + Methods());
    s_.self.WriteDatabankLog(" Swap serial " + std::to_string(swap_serial_) + " Set");
    s_.self.WriteDatabankLog(" Bytes inscribed " + std::to_string(inscribed_));
  }

 private:
  void OpenForUpdate() {
    tried_update_ = true;
    try {
      update_ = s_.fs.OpenUpdate(path_);
    } catch (const SystemError&) {
      // Read-only, or gone for a moment: searched through a plain read below.
    }
  }

  // The file is the version in which this key's line was last found: read that line alone
  // (it is checked like any line before an inscription) rather than search the file.
  bool ReadKnownLine() {
    const internal::KnownLine& known = s_.caches.known_line;
    if (!update_ || !known.Matches(trimmed_path_, trimmed_key_, *info_)) return false;
    at_.found = true;
    at_.offset = known.offset;
    at_.length = known.length;
    at_.equals = known.equals;
    checked_ = ReadLineAgain(*update_, at_, trimmed_key_);
    if (!checked_) {
      at_ = FoundLine{};
      return false;
    }
    at_.recorded = text::EqualsIgnoreCase(text::TrimView(RoomOf(*checked_, at_)),
                                          text::TrimView(written_value_));
    return true;
  }

  void Search() {
    if (update_) {
      SequentialReader in(*update_);
      at_ = FindLine(s_, in, trimmed_key_, written_value_);
    } else if (info_) {
      at_ = FindLine(s_, name_, path_, trimmed_key_, written_value_);
    }
  }

  int64_t AppendThroughOpenFile() {
    std::string bytes;
    if (at_.last_byte != -1 && !internal::IsLineBreak(at_.last_byte)) bytes += text::kCrLf;
    bytes += key_;
    bytes += '=';
    bytes += written_value_;
    bytes += text::kCrLf;
    update_->Append(bytes);
    if (s_.FullDurability()) update_->Flush();
    return static_cast<int64_t>(bytes.size());
  }

  // A write into a file that another program's rewrite moved aside meanwhile may be lost with
  // the swap file: when the path holds another file afterwards, write again by the standard
  // method, which waits for that rewrite.
  // A file that was deleted meanwhile (a rewrite of a program that takes no lock copied it and
  // removed it) may even have lent its identity to the file at the path now: it is asked itself,
  // after the path was looked at.
  bool SwapStands() {
    return s_.fs.Inspect(s_.MovedSwapPath(name_, path_)).kind != platform::EntryKind::kNone;
  }

  bool WrittenIntoMovedFile() {
    after_ = s_.fs.Stamp(path_);
    bool deleted = false;
    try {
      deleted = update_ && update_->Deleted();
    } catch (const SystemError& e) {
      // Not to be told through the opening (a shared folder's other mount moved it): written
      // again by the standard method, which waits for whatever moved it.
      if (e.kind() != SystemError::Kind::kNotFound) throw;
      deleted = true;
    }
    update_.reset();
    return deleted || (info_ && (!after_ || !platform::SameFile(*after_, *info_)));
  }

  size_t Room() const { return at_.length - at_.equals - 1; }

  // The methods' log line, from what the steps recorded.
  std::string Methods() const {
    if (at_.recorded) return " Value already recorded. Aborting write.";
    std::string note = removing_    ? "Removing. "
                       : !at_.found ? "Appending. "
                                    : "Overwriting existant. ";
    if (inscribing_) note += "Inscribing. ";
    if (enlarged_to_) note += "String enlarged (to " + std::to_string(*enlarged_to_) + " bytes). ";
    if (standard_) note += "Doesn't fit in or is empty (using standard method). ";
    return note;
  }

  DatabankState& s_;
  const std::string& name_;
  const std::string& path_;
  const std::string& key_;
  const std::string_view trimmed_path_;
  const std::string_view trimmed_key_;
  std::string written_value_;  // up to its first line break; padded by an inscription
  const bool removing_;        // an empty value removes the key's entries

  std::unique_ptr<platform::RandomAccessFile> update_;  // the file opened for the search
  bool tried_update_ = false;
  std::optional<platform::FileStamp> info_;   // the file as the search found it
  std::optional<platform::FileStamp> after_;  // the file after the write, once taken
  FoundLine at_;
  std::optional<std::string> checked_;       // the line read again just now, when it was
  std::optional<std::string> cached_value_;  // the write cache's value, when it answered

  // What was done, for the log.
  bool inscribing_ = false;
  std::optional<size_t> enlarged_to_;  // the room, when the value was padded to fill it
  bool standard_ = false;
  int databank_serial_ = 0;
  int swap_serial_ = 0;
  int64_t inscribed_ = 0;
};

std::optional<std::string> Databank::KeyRefusal(std::string_view key) {
  if (text::TrimView(key).empty()) return "a blank key is no key";
  if (key.find('=') != std::string_view::npos) {
    return "the key \"" + std::string(key) + "\" holds \"=\", which ends a key in a databank";
  }
  if (internal::HasLineBreak(key)) return "the key holds a line break";
  return std::nullopt;
}

WriteOutcome Databank::Set(const std::string& name, const std::string& key,
                           const std::string& value) {
  // No text may add lines to a databank: a key that holds a line break or "=" is refused like
  // a blank one, and a value is written only up to its first line break.
  if (text::TrimView(name).empty()) return WriteOutcome::Refused("a blank name names no databank");
  if (auto refusal = KeyRefusal(key)) return WriteOutcome::Refused(*refusal);
  const std::string path = ResolveDatabankPath(name);
  if (path.empty() || internal::EndsWithBackslash(path)) {
    return WriteOutcome::Refused("the name " + name + " names a folder, not a databank");
  }
  const std::string_view first_line = internal::FirstLine(value);
  WriteOutcome outcome = WriteOutcome::Written();
  if (first_line.size() != value.size()) {
    outcome = WriteOutcome::Cut("the value holds a line break: only \"" + std::string(first_line) +
                                "\" was written");
  }

  State::ValueWrite write(*state_, name, path, key, first_line);
  // The standard method writes a removal, a value too long for its line, and an append or an
  // inscription that did not hold.
  bool standard = true;
  if (!write.Removing()) {
    if (write.AnsweredFromWriteCache()) {
      write.Log();
      return outcome;
    }
    write.FindEntry();
    if (!write.Found()) {
      standard = !write.Append();
    } else if (write.Recorded()) {
      standard = false;  // nothing to write
    } else if (write.FitsInPlace()) {
      standard = !write.Inscribe();
    }
  }
  if (standard) write.RewriteWhole();
  write.StoreInWriteCache();
  write.Log();
  return outcome;
}

bool Databank::RewriteDatabank(
    const std::string& name,
    const std::function<std::string(std::string_view old_content)>& rewrite) {
  State& s = *state_;
  const std::string path = ResolveDatabankPath(name);
  if (text::TrimView(name).empty() || path.empty() || internal::EndsWithBackslash(path)) {
    return false;
  }
  return s.RewriteThroughSwap(name, path, rewrite).done;
}

WriteOutcome Databank::RemoveEntry(const std::string& name, const std::string& key) {
  state_->Log("Database " + name + " serial 0 RemoveEntry [" + key + "]");
  return Set(name, key, "");
}

}  // namespace qen::databank
