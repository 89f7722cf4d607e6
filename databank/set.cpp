// Writing one value (Set): appending, inscription in place, or the standard method (a
// whole-file rewrite through the swap file); and RemoveEntry.
#include <optional>
#include <string>

#include "databank/databank.h"
#include "databank/entry_finder.h"
#include "databank/lines.h"
#include "databank/scanner.h"
#include "databank/state.h"
#include "platform/error.h"
#include "platform/text.h"

namespace tovik::databank {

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

template <typename State>  // Databank::State, private to the class
FoundLine FindLine(State& s, platform::InputFile& in, std::string_view key,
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

template <typename State>
FoundLine FindLine(State& s, const std::string& name, const std::string& path, std::string_view key,
                   std::string_view value) {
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
std::optional<int64_t> Inscribe(platform::FileSystem& fs, const std::string& path,
                                const platform::FileStamp& seen,
                                std::unique_ptr<platform::RandomAccessFile> file,
                                const FoundLine& at, std::string_view key, std::string_view padded,
                                std::optional<std::string> checked) {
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

void Databank::Set(const std::string& name, const std::string& key, const std::string& value) {
  State& s = *state_;
  const std::string_view trimmed_key = text::TrimView(key);
  // No text may add lines to a databank: a key that holds a line break or "=" is refused like
  // a blank one, and a value is written only up to its first line break.
  if (text::TrimView(name).empty() || !internal::IsWritableKey(key)) return;
  std::string written_value(internal::FirstLine(value));

  std::string note;  // the methods' log line, built only while the log is on
  auto add_note = [&](std::string_view text) {
    if (s.logging) note += text;
  };
  const std::string path = ResolveDatabankPath(name);
  if (path.empty() || internal::EndsWithBackslash(path)) return;

  int serial_a = 0;
  int serial_b = 0;
  int64_t inscribed = 0;
  bool standard = false;
  std::optional<platform::FileStamp> after;  // the file after the write, once taken
  const bool removing = text::TrimView(written_value).empty();
  if (removing) {
    add_note("Removing. ");
    standard = true;
  } else {
    // The write cache is checked with the stamp of the file opened for the search (one fstat)
    // rather than of its path (a separate lookup), unless the last Set of this file was
    // answered from it: then a lookup of the path is all a repeated value costs.
    const std::string_view trimmed_path = text::TrimView(path);
    std::unique_ptr<platform::RandomAccessFile> update;
    bool tried_update = false;
    auto open_update = [&] {
      tried_update = true;
      try {
        update = s.fs.OpenUpdate(path);
      } catch (const SystemError&) {
        // Read-only, or gone for a moment: searched through a plain read below.
      }
    };
    std::optional<platform::FileStamp> info;
    if (trimmed_path != s.write_hit_path) open_update();
    // A databank that another program's rewrite has moved aside is waited for: an entry
    // appended to a new file in its place would only come back in front of the old content.
    info = update ? std::optional(update->Stamp()) : s.StampWaiting(name, path);
    if (info) {
      const std::string_view trimmed_value = text::TrimView(written_value);
      const internal::ValueSlot* hit = s.caches.write.Find([&](const internal::ValueSlot& slot) {
        return !slot.path.empty() && slot.stamp == *info &&
               text::TrimView(slot.path) == trimmed_path &&
               text::TrimView(slot.key) == trimmed_key &&
               text::TrimView(slot.value) == trimmed_value;
      });
      if (hit != nullptr) {
        s.write_hit_path = trimmed_path;
        s.Log("Database " + std::string(trimmed_path) + " Set [" + std::string(trimmed_key) +
              "] ==>> DeCached from write cache [" + text::Trim(hit->value) +
              "] value already recorded");
        return;
      }
    }
    s.write_hit_path.clear();

    // One opening serves the search and the inscription or the append; a file that cannot be
    // opened for writing (or is gone for a moment) is searched through a plain read.
    if (info && !tried_update) open_update();
    FoundLine at;
    std::optional<std::string> checked;  // the line read again just now, when it was
    internal::KnownLine& known = s.caches.known_line;
    if (update && known.Matches(trimmed_path, trimmed_key, *info)) {
      // The file is the version in which this key's line was last found: read that line alone
      // (it is checked like any line before an inscription) rather than search the file.
      at.found = true;
      at.offset = known.offset;
      at.length = known.length;
      at.equals = known.equals;
      checked = ReadLineAgain(*update, at, trimmed_key);
      if (checked) {
        at.recorded = text::EqualsIgnoreCase(text::TrimView(RoomOf(*checked, at)),
                                             text::TrimView(written_value));
      } else {
        at = FoundLine{};
      }
    }
    if (!checked) {
      if (update) {
        SequentialReader in(*update);
        at = FindLine(s, in, trimmed_key, written_value);
      } else if (info) {
        at = FindLine(s, name, path, trimmed_key, written_value);
      }
    }
    if (at.found && info) {
      known.Remember(trimmed_path, trimmed_key, *info, at.offset, at.length, at.equals);
    } else {
      known.Forget();
    }
    if (at.found && (at.recorded || written_value.size() > at.length - at.equals - 1)) {
      update.reset();
    }
    // A write into a file that another program's rewrite moved aside meanwhile may be lost with
    // the swap file: when the path holds another file afterwards, write again by the standard
    // method, which waits for that rewrite.
    auto written_into_moved_file = [&] {
      after = s.fs.Stamp(path);
      return info && (!after || after->inode != info->inode || after->device != info->device);
    };
    if (!at.found) {
      add_note("Appending. ");
      int64_t appended = 0;
      if (update) {
        std::string bytes;
        if (at.last_byte != -1 && !internal::IsLineBreak(at.last_byte)) bytes += text::kCrLf;
        bytes += key;
        bytes += '=';
        bytes += written_value;
        bytes += text::kCrLf;
        update->Append(bytes);
        update.reset();
        appended = static_cast<int64_t>(bytes.size());
      } else {
        s.AppendEntry(name, path, key + "=" + written_value, &appended);
      }
      standard = written_into_moved_file();
      // Something else was written since the search: it may have read a file that another
      // program's rewrite was still copying back, and an old entry of the key copied in
      // meanwhile would come before the new one. The new entry must be the first of its key, or
      // the standard method writes it again.
      if (!standard && (!after || after->size != at.length_seen + appended)) {
        const FoundLine first = FindLine(s, name, path, trimmed_key, written_value);
        standard = !(first.found && first.recorded);
      }
    } else if (at.recorded) {
      if (s.logging) note = " Value already recorded. Aborting write.";
    } else {
      add_note("Overwriting existant. ");
      const size_t room = at.length - at.equals - 1;
      if (written_value.size() > room) {
        standard = true;
      } else {
        add_note("Inscribing. ");
        std::string padded = written_value;
        if (padded.size() < room) {
          padded.resize(room, ' ');
          if (s.logging) note += "String enlarged (to " + std::to_string(room) + " bytes). ";
        }
        if (auto bytes = Inscribe(s.fs, path, *info, std::move(update), at, trimmed_key, padded,
                                  std::move(checked))) {
          inscribed = *bytes;
          written_value = std::move(padded);
          standard = written_into_moved_file();
          // An inscription moves no line: the next version of the file has it at the same place.
          if (!standard && after) known.Restamp(*info, *after);
          // Same length, and within the file system's timestamp granularity the same time:
          // the stamp may not show this write, so nothing cached under it can be trusted.
          if (!standard && inscribed > 0 && after && *after == *info) {
            s.caches.Forget(*after);
          }
        } else {
          standard = true;  // the line moved or changed since it was found
        }
      }
    }
  }

  if (standard) {
    after.reset();
    add_note("Doesn't fit in or is empty (using standard method). ");
    std::string swap = AllocateSwap(name);
    const std::string new_line =
        removing ? std::string() : std::string(trimmed_key) + "=" + text::Trim(written_value);
    auto keep = [trimmed_key](std::string_view line) {
      const std::string_view trimmed = text::TrimView(line);
      if (trimmed.empty() || trimmed.front() == '=' || trimmed.back() == '=') return false;
      internal::EntryParts parts;
      return !(internal::SplitEntry(line, parts) && internal::KeyMatches(parts.key, trimmed_key));
    };
    const State::Rewrite rewrite =
        s.RewriteThroughSwap(name, path, swap, State::KeepLines(keep, new_line));
    serial_a = rewrite.databank_serial;
    serial_b = rewrite.swap_serial;
    if (!rewrite.done && !removing) s.AppendEntry(name, path, new_line);
  }

  if (!after) after = s.fs.Stamp(path);
  if (after) s.caches.write.Store({text::Trim(path), *after, key, written_value});

  if (s.logging) {
    WriteDatabankLog("Database " + name + " serial " + std::to_string(serial_a) + " Set [" + key +
                     "], [" + written_value + "]");
    WriteDatabankLog(" Methods: " + note);
    WriteDatabankLog(" Swap serial " + std::to_string(serial_b) + " Set");
    WriteDatabankLog(" Bytes inscribed " + std::to_string(inscribed));
  }
}

bool Databank::RewriteDatabank(
    const std::string& name,
    const std::function<std::string(std::string_view old_content)>& rewrite) {
  State& s = *state_;
  const std::string path = ResolveDatabankPath(name);
  if (text::TrimView(name).empty() || path.empty() || internal::EndsWithBackslash(path)) {
    return false;
  }
  std::string swap = AllocateSwap(name);
  return s.RewriteThroughSwap(name, path, swap, rewrite).done;
}

void Databank::RemoveEntry(const std::string& name, const std::string& key) {
  state_->Log("Database " + name + " serial 0 RemoveEntry [" + key + "]");
  Set(name, key, "");
}

}  // namespace tovik::databank
