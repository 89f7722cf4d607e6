// Removing the top entry of a queue: the queue file is moved to a swap path, and a new queue file
// holding everything after the top entry is moved in as a whole. Other programs append to the
// queue all the while; none of their entries is lost. A journal beside the queue names each file
// the removal makes before it makes it, so that the next reading can finish or undo a removal
// whose program was killed half-way.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <qen/error.h>
#include <qen/interface_files.h>
#include "common/text.h"
#include "interface/internal/interface_state.h"
#include "platform/durability.h"
#include "platform/late_writes.h"
#include "platform/line_reader.h"

namespace qen::interface_files {

namespace {

constexpr const char* kInterfaceLog = "VMR_use.log";
// How often a new queue that other programs keep starting is taken in before the remainder is
// simply appended to the one that stands there.
constexpr int kMoveInAttempts = 100;
// How long a removal waits for programs that still write into a queue file it moved aside (a
// plain append holds its file for microseconds).
constexpr double kLateWritersWait = 0.5;

// Whether every line of a text ends in CR LF, its last line included.
bool EveryLineEndsInCrLf(std::string_view text) {
  return platform::EveryLineEndsInCrLf(text.data(), text.data() + text.size());
}

// The lines of a text, each followed by CR LF.
std::string Lines(std::string_view text) {
  if (EveryLineEndsInCrLf(text)) return std::string(text);  // as our own writers leave it
  std::string lines;
  lines.reserve(text.size() + 2);
  for (std::string_view line : internal::SplitLines(text)) {
    lines.append(line);
    lines += text::kCrLf;
  }
  return lines;
}

// Where the second header begins (the queue without its top entry), or the end.
size_t RemainderStart(std::string_view content) {
  int headers = 0;
  const char* p = content.data();
  const char* const end = p + content.size();
  while (p < end) {
    const char* const brk = platform::FindLineBreak(p, end);
    if (internal::IsHeader(std::string_view(p, static_cast<size_t>(brk - p))) && ++headers == 2) {
      return static_cast<size_t>(p - content.data());
    }
    p = platform::AfterLineBreak(brk, end);
  }
  return content.size();
}

// Every line from the second header on, each followed by CR LF: the queue without its top entry.
std::string Remainder(std::string_view content) {
  return Lines(content.substr(RemainderStart(content)));
}

// The same, made in the content's own buffer where its lines need nothing added (a long queue
// is not copied into a new one).
std::string Remainder(std::string&& content) {
  const size_t start = RemainderStart(content);
  if (!EveryLineEndsInCrLf(std::string_view(content).substr(start))) {
    return Lines(std::string_view(content).substr(start));
  }
  content.erase(0, start);
  return std::move(content);
}

// The length of the whole entries at the start of bytes that a writer may still be adding to:
// whole lines up to the start of the last entry, unless that entry is among the first `keep`
// (the top entry of a queue, whose lines before its header belong to it, is never cut).
size_t WholeEntries(std::string_view bytes, int keep) {
  const size_t whole = platform::WholeLines(bytes);
  size_t cut = whole;
  int headers = 0;
  const char* p = bytes.data();
  const char* const end = p + whole;
  while (p < end) {
    const char* const brk = platform::FindLineBreak(p, end);
    if (internal::IsHeader(std::string_view(p, static_cast<size_t>(brk - p))) && ++headers > keep) {
      cut = static_cast<size_t>(p - bytes.data());
    }
    p = platform::AfterLineBreak(brk, end);
  }
  return headers > keep ? cut : whole;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('\\');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NameOf(const std::string& path) { return path.substr(path.rfind('\\') + 1); }

constexpr std::string_view kStagingNote = "staging ";
constexpr std::string_view kSwapNote = "swap ";
// "record <token> <swap file>": the late file that names a swap file too, by the 8 hex digits
// that end its name (its count of bytes taken changes). Noted where the file system numbers
// files by name, so that no number tells the record of a swap file.
constexpr std::string_view kRecordNote = "record ";

// The files a journal names, in the order they were named. A line that a killed program left
// without its line end names a file that was never made.
struct JournalNotes {
  std::vector<std::string> stagings;
  std::vector<std::string> swaps;
  std::vector<std::pair<std::string, std::string>> records;  // swap file, token
};

JournalNotes ReadJournal(std::string_view text) {
  JournalNotes notes;
  size_t pos = 0;
  for (size_t end; (end = text.find(text::kCrLf, pos)) != std::string_view::npos; pos = end + 2) {
    const std::string_view line = text.substr(pos, end - pos);
    if (line.starts_with(kStagingNote)) {
      notes.stagings.emplace_back(line.substr(kStagingNote.size()));
    } else if (line.starts_with(kSwapNote)) {
      notes.swaps.emplace_back(line.substr(kSwapNote.size()));
    } else if (line.starts_with(kRecordNote)) {
      const std::string_view rest = line.substr(kRecordNote.size());
      const size_t space = rest.find(' ');
      if (space != std::string_view::npos) {
        notes.records.emplace_back(rest.substr(space + 1), rest.substr(0, space));
      }
    }
  }
  return notes;
}

// A whole file that writers may be appending to, read between their appends: a read that ended
// inside a half-written entry would cut it in two.
std::string ReadBetweenAppends(platform::FileSystem& fs, const std::string& path) {
  auto in = fs.OpenRead(path);
  in->WaitForAppends();
  return platform::ReadRest(*in);
}

// A queue file moved aside, read once the programs that had it open are done writing, waited for
// a moment: our own writers that opened it just before the move, which must not be held back by
// our reading meanwhile (they would count as writers all the while), and writers that take no
// lock. While one still holds it, whole entries only (beyond the first `keep`), the rest later.
struct MovedFile {
  std::unique_ptr<platform::InputFile> in;  // open, an entry being appended waited for
  std::string bytes;
};

MovedFile ReadMoved(platform::FileSystem& fs, platform::Clock& clock, const std::string& path,
                    int keep, std::string buffer = {}) {
  MovedFile moved;
  moved.in = fs.OpenRead(path);
  const platform::Writers writers = platform::WaitForWriters(*moved.in, clock, kLateWritersWait);
  bool held = writers == platform::Writers::kSome;
  moved.in->WaitForAppends();
  moved.bytes = std::move(buffer);
  platform::ReadRest(*moved.in, moved.bytes);
  // Where writers cannot be told (a shared folder), an entry that another computer was writing
  // when the file moved may have been read half-way, even to the end of one of its lines: read
  // on until the file stands still.
  if (writers == platform::Writers::kUnknown) {
    held = !platform::ReadUntilStill(*moved.in, moved.bytes, clock);
  }
  if (held) moved.bytes.resize(WholeEntries(moved.bytes, keep));
  return moved;
}

void RemoveIfThere(platform::FileSystem& fs, const std::string& path) {
  if (fs.Exists(path)) fs.Remove(path);
}

// The late file that names a swap file too: by the token its journal noted where there is one
// (the last noted, should a recovery have named it anew), else by being the same file.
std::string RecordOf(const platform::LateFiles& late, const JournalNotes& notes,
                     const std::string& swap) {
  for (auto it = notes.records.rbegin(); it != notes.records.rend(); ++it) {
    if (it->first == swap) return late.WithToken(it->second);
  }
  return late.RecordOf(swap);
}

}  // namespace

std::string InterfaceFiles::NewSwapName(const std::string& path) {
  State& s = *state_;
  auto info = s.fs.Stat(path);
  return s.SwapNameIn(s.temp_dir, info ? info->stored_name : std::string());
}

std::string InterfaceFiles::State::SwapNameIn(const std::string& folder,
                                              const std::string& file_name) {
  // Each try a name of its own: far more than removals ever leave behind. A file system that
  // says every name exists fails the removal instead of counting on for ever.
  constexpr uint32_t kMostSwapNames = 100'000;
  for (uint32_t n = 1; n <= kMostSwapNames; ++n) {
    float fraction = random.Next();
    auto r = static_cast<uint32_t>(text::RoundHalfEven(fraction * 4095.0f));
    std::string candidate =
        folder + "\\VMR." + file_name + "." + internal::Hex(n) + "." + internal::Hex(r) + ".TMP";
    if (!fs.Exists(candidate)) return candidate;
  }
  throw SystemError("NewSwapName", folder + "\\VMR." + file_name + ".*.TMP",
                    "all of " + std::to_string(kMostSwapNames) + " swap names tried exist");
}

void InterfaceFiles::State::Journal::Note(platform::FileSystem& fs, std::string_view kind,
                                          const std::string& file, bool flush) {
  std::string line(kind);
  line += file;
  line += text::kCrLf;
  std::unique_ptr<platform::OutputFile> out = fs.OpenAppend(path);
  out->Write(line);
  if (flush) platform::FlushAppend(fs, *out, path);
}

void InterfaceFiles::RecoverUnfinishedRemoval(std::string& name) {
  if (text::Trim(name).empty()) return;
  name = ResolveInterfacePath(name);
  state_->RecoverOnce(name);
}

void InterfaceFiles::State::RecoverOnce(const std::string& queue) {
  if (recovered.contains(queue)) return;
  if (Recover(queue)) {
    recovered.insert(queue);
    late_pending.insert(queue);  // late files another run may have left: looked for once
  }
}

void InterfaceFiles::DeleteTopEntry(std::string& name) {
  State& s = *state_;
  s.random.Seed(s.clock.SecondsSinceMidnight());
  name = ResolveInterfacePath(name);
  s.RecoverOnce(name);
  auto info = s.fs.Stat(name);
  if (!info || info->size == 0) return;

  // The swap name is drawn first, straight after the seeding, as the family draws it.
  const std::string swap = s.SwapNameIn(s.temp_dir, info->stored_name);
  State::Removal removal;
  if (!s.BeginRemoval(name, info->stored_name, removal)) {
    // A journal stands: a removal runs elsewhere, or one that did not end is to be finished.
    s.recovered.erase(name);
    s.RecoverOnce(name);
    removal = State::Removal();
    if (!s.BeginRemoval(name, info->stored_name, removal)) {
      throw SystemError("DeleteTopEntry", name, "another program is removing an entry");
    }
  }
  try {
    removal.moved.push_back(
        {s.MoveAside(name, info->stored_name, removal.journal, swap), 0, false, {}});
    s.RebuildQueue(name, info->stored_name, removal);
  } catch (...) {
    s.recovered.erase(name);
    if (!removal.in_queue) {
      // The journal tells what to put back; the lock goes first so that Recover can take it.
      removal.journal.lock.reset();
      try {
        s.RecoverOnce(name);
      } catch (...) {
        // The entries stay where the journal names them; the next reading puts them back.
      }
    }
    throw;
  }
  // The remainder is in: the moved files go, the journal last (while it stands and names a
  // staging file that is gone, a later look at it deletes what is left).
  try {
    s.LetGoOfMoved(name, removal);
    s.TakeInLateFiles(name);
    s.fs.Remove(removal.journal.path);
  } catch (...) {
    s.recovered.erase(name);  // the next reading deletes what is left
    throw;
  }
  removal.journal.lock.reset();

  if (s.logging) {
    const std::string& moved_to = removal.moved.front().path;
    WriteLog(kInterfaceLog, "Deleted top entry from " + name + "," +
                                internal::Serial(removal.swap_serial) + ", swap " + moved_to + "," +
                                internal::Serial(removal.queue_serial));
  }
}

namespace {

// A queue's late files: whole entries only while writers remain, and one name each.
platform::SweepOptions QueueSweep() {
  platform::SweepOptions options;
  options.whole = [](std::string_view bytes) { return WholeEntries(bytes, 0); };
  options.one_name_each = true;
  return options;
}

}  // namespace

platform::WentIn InterfaceFiles::State::TakenInAt(const std::string& queue,
                                                  std::optional<std::string>& content) {
  return [this, &queue, &content](int64_t at, std::string_view bytes) {
    if (!content) {
      try {
        content = platform::ReadWholeFile(fs, queue);
      } catch (const SystemError&) {
        content = "";  // no queue: nothing went in (lines twice rather than none)
      }
    }
    return platform::LinesStandAt(*content, at, Lines(bytes));
  };
}

bool InterfaceFiles::State::JournalsTakeIns(const std::string& queue) {
  // Not on a shared file system, as a databank's take-ins are not: there each journal's rename
  // and folder flush are round trips to the server, and on sshfs the journal lost and doubled a
  // databank's late lines (the cause is not found yet); take-ins there go as they did before. A
  // network path that leads to this computer's own disk is journaled, as a databank there is.
  return !OnSharedFolder(queue) || !fs.OnSharedFileSystem(queue);
}

void InterfaceFiles::State::SettleTakeIns(const std::string& queue) {
  std::optional<std::string> content;
  platform::LateFiles(fs, clock, queue).SettleTakingIns(TakenInAt(queue, content));
}

void InterfaceFiles::State::TakeInLateFiles(const std::string& queue) {
  if (!late_pending.contains(queue)) return;
  // What arrived since goes behind the queue's entries. Each take-in is journaled (but on a
  // shared folder), and settled by the next recovery should this program stop in the middle of
  // it (the sweeps come after a removal shifted the queue, too late to ask it where the lines
  // went).
  std::optional<std::string> content;
  platform::SweepOptions options = QueueSweep();
  if (JournalsTakeIns(queue)) options.went_in = TakenInAt(queue, content);
  const std::optional<platform::FileStamp> now = fs.Stamp(queue);
  const size_t left =
      platform::LateFiles(fs, clock, queue)
          .Sweep(
              now ? now->mtime_ns : 0,
              [&](std::string_view bytes, const std::function<void(int64_t)>& opened) {
                // On the disk before the late file they come from goes.
                std::unique_ptr<platform::OutputFile> out = fs.OpenAppend(queue);
                if (opened) opened(out->initial_size());
                out->AppendLines(Lines(bytes));
                platform::FlushAppend(fs, *out, queue);
              },
              options);
  if (left == 0) late_pending.erase(queue);
}

void InterfaceFiles::State::TakeInLateFilesAlone(const std::string& queue) {
  if (!late_pending.contains(queue)) return;
  // The journal of a removal keeps other removals (which take in late files too) out meanwhile.
  Journal journal;
  journal.path = queue + kRemovalJournalSuffix;
  if (!fs.CreateNew(journal.path)) return;  // a removal runs: it takes them in
  journal.lock = fs.TryLock(journal.path);
  if (journal.lock) TakeInLateFiles(queue);
  journal.lock.reset();
  fs.Remove(journal.path);
}

bool InterfaceFiles::State::BeginRemoval(const std::string& queue, const std::string& file_name,
                                         Removal& removal) {
  Journal& journal = removal.journal;
  journal.path = queue + kRemovalJournalSuffix;
  if (!fs.CreateNew(journal.path)) return false;
  try {
    journal.lock = fs.TryLock(journal.path);
    if (!journal.lock) return false;  // a recovery took it the moment it was made
    // The staging file is made before the queue moves: while a staging file the journal names
    // stands, the remainder has not reached the queue, and the swap files are the entries.
    MakeStaging(FolderOf(queue), file_name, removal);
  } catch (...) {
    if (!removal.staging.empty()) RemoveIfThere(fs, removal.staging);
    fs.Remove(journal.path);
    throw;
  }
  return true;
}

void InterfaceFiles::State::MakeStaging(const std::string& folder, const std::string& file_name,
                                        Removal& removal) {
  // Named in the journal before it is made: a program killed in between leaves no file that
  // nothing names.
  // A name is taken only when another program made it between the look and the creation.
  constexpr int kStagingTries = 100;
  std::unique_ptr<platform::OutputFile> staged;
  for (int tries = 0; !staged; ++tries) {
    if (tries == kStagingTries) {
      // Not ours: nothing removes it on the way out.
      const std::string taken = std::exchange(removal.staging, std::string());
      throw SystemError("CreateNew", taken,
                        "no staging file for [" + folder + "\\" + file_name + "] in " +
                            std::to_string(kStagingTries) + " tries: each name was taken");
    }
    removal.staging = SwapNameIn(folder, file_name);
    removal.journal.Note(fs, kStagingNote, removal.staging);
    staged = fs.CreateNew(removal.staging);
  }
}

std::string InterfaceFiles::State::MoveAside(const std::string& queue, const std::string& file_name,
                                             Journal& journal, std::string swap) {
  if (swap.empty()) swap = SwapNameIn(temp_dir, file_name);
  // The journal names the swap file on the disk before the queue moves there: a power cut in
  // between must leave the entries findable.
  journal.Note(fs, kSwapNote, swap, true);
  try {
    fs.Rename(queue, swap);
  } catch (const SystemError& e) {
    // The temporary directory often lies on another file system (/tmp on Linux); a swap file
    // beside the queue can always be reached by a rename.
    if (e.kind() != SystemError::Kind::kCrossDevice) throw;
    swap = SwapNameIn(FolderOf(queue), file_name);
    journal.Note(fs, kSwapNote, swap, true);
    fs.Rename(queue, swap);
  }
  return swap;
}

void InterfaceFiles::State::RebuildQueue(const std::string& queue, const std::string& file_name,
                                         Removal& removal) {
  MovedFile moved = ReadMoved(fs, clock, removal.moved.front().path, 1, std::move(removal_buffer));
  removal.swap_serial = moved.in->serial();
  removal.moved.front().taken = moved.bytes.size();
  Record(queue, removal.journal, removal.moved.front());
  std::string written = Remainder(std::move(moved.bytes));
  // Open until the remainder is in: the log line names the file serials as the family's own
  // removal gives them.
  MoveIn(queue, file_name, written, removal);
  moved.in.reset();
  TakeInLateEntries(queue, removal, &written);
  constexpr size_t kMostKept = 16 << 20;
  if (written.capacity() <= kMostKept) removal_buffer = std::move(written);
}

void InterfaceFiles::State::Record(const std::string& queue, Journal& journal,
                                   Removal::Moved& moved) {
  // A moved file is named as a late file as well before the remainder goes in: should this
  // program stop afterwards (the next reading deletes the swap files that the journal names),
  // a later removal takes in what its writers wrote after what was taken.
  const platform::LateFiles late(fs, clock, queue);
  const bool by_token = !fs.KeepsIdentity(FolderOf(queue));
  const auto note = [&] {
    journal.Note(fs, kRecordNote, platform::LateFiles::TokenOf(moved.record) + " " + moved.path);
  };
  try {
    if (moved.record.empty()) {
      moved.record = late.NameFor(static_cast<int64_t>(moved.taken));
      if (by_token) note();
      fs.Link(moved.path, moved.record);
    } else {
      // Named anew by its count only: its token still tells it.
      const std::string token = platform::LateFiles::TokenOf(moved.record);
      moved.record = late.Keep(moved.record, static_cast<int64_t>(moved.taken), token);
      if (by_token && platform::LateFiles::TokenOf(moved.record) != token) note();
    }
  } catch (const SystemError&) {
    moved.record.clear();  // no links here: the swap file alone
  }
}

void InterfaceFiles::State::TakeInLateEntries(const std::string& queue, Removal& removal,
                                              std::string* written) {
  // A writer that opened the queue just before a move appends to the moved file: what arrived
  // there after it was read is copied too, so that it is not deleted with the moved file. Our
  // own writers hold the queue from moving while they write; writers that take no lock (the
  // family's other programs, a shell's >>) may write at any time until they close the file:
  // they are waited for a moment, and a moved file that one of them still holds stays as a late
  // file, whose lines a later removal takes in (platform/late_writes.h). `written`, when given,
  // is what went in of the first moved file, the top entry left out: lines that arrive for the
  // top entry go with it.
  //
  // Each append goes through an opening of its own. Where the lines go in as the moved file holds
  // them (and the queue is not on a shared folder), its record names for the moment where they go
  // (TakingIn): stopped right after the append, this program leaves it for the next recovery to
  // ask the queue whether they went in.
  const platform::LateFiles late(fs, clock, queue);
  const bool journals = JournalsTakeIns(queue);
  auto append = [&](Removal::Moved& moved, int64_t from, const std::string& bytes, bool as_held) {
    if (bytes.empty()) return;
    std::unique_ptr<platform::OutputFile> out = fs.OpenAppend(queue);
    if (journals && as_held && !moved.record.empty()) {
      moved.record = late.BeginTakingIn(
          moved.record, {from, static_cast<int64_t>(moved.taken), out->initial_size()});
    }
    out->Write(bytes);
    // On the disk before the moved file they come from goes.
    out->Flush();
  };
  for (size_t k = 0; k < removal.moved.size(); ++k) {
    Removal::Moved& moved = removal.moved[k];
    const bool first = k == 0 && written != nullptr;
    platform::Writers writers = platform::Writers::kUnknown;
    try {
      auto probe = fs.OpenRead(moved.path);
      writers = platform::WaitForWriters(*probe, clock, kLateWritersWait);
    } catch (const SystemError&) {
      // Gone: nothing more to take from it.
    }
    moved.kept = writers != platform::Writers::kNone;
    const size_t taken_before = moved.taken;
    for (;;) {
      auto now = fs.Stat(moved.path);
      if (!now || now->size <= static_cast<int64_t>(moved.taken)) break;
      std::string all = ReadBetweenAppends(fs, moved.path);
      // A writer still at work may be in the middle of an entry: whole entries only, the rest
      // later.
      if (writers == platform::Writers::kSome && all.size() > moved.taken) {
        all.resize(moved.taken + WholeEntries(std::string_view(all).substr(moved.taken), 0));
      }
      if (all.size() <= moved.taken) break;
      const std::string more = all.substr(moved.taken);
      const auto from = static_cast<int64_t>(moved.taken);
      moved.taken = all.size();
      std::string remainder = first ? Remainder(all) : std::string();
      // (A first read that ended inside a line gives the line's rest as a line of its own.)
      std::string tail = Lines(more);
      if (first && remainder.compare(0, written->size(), *written) == 0) {
        const std::string added = remainder.substr(written->size());
        append(moved, from, added, added == tail);
        *written = std::move(remainder);
      } else {
        append(moved, from, tail, true);
        if (first) *written += tail;
      }
    }
    // What went in is no longer late: a later removal takes in only what follows it.
    if (moved.taken != taken_before && !moved.record.empty()) {
      Record(queue, removal.journal, moved);
    }
  }
}

void InterfaceFiles::State::LetGoOfMoved(const std::string& queue, Removal& removal) {
  const platform::LateFiles late(fs, clock, queue);
  for (const Removal::Moved& moved : removal.moved) {
    if (!moved.kept) {
      // The swap file first: while it stands, its record must too.
      RemoveIfThere(fs, moved.path);
      if (!moved.record.empty()) late.Remove(moved.record);
    } else if (!moved.record.empty()) {
      RemoveIfThere(fs, moved.path);
      late_pending.insert(queue);
    } else if (fs.Exists(moved.path)) {
      late.Keep(moved.path, static_cast<int64_t>(moved.taken));
      late_pending.insert(queue);
    }
  }
}

void InterfaceFiles::State::MoveIn(const std::string& queue, const std::string& file_name,
                                   const std::string& bytes, Removal& removal) {
  {
    // Written beside the queue and moved in as a whole: a program that looks at the queue
    // meanwhile never meets a half-written remainder (whose half line at the end would look
    // like a missing line end, and whose half entry like a whole one).
    auto staged = fs.OpenAppend(removal.staging);
    removal.queue_serial = staged->serial();
    if (!bytes.empty()) staged->Write(bytes);
    // On the disk before it takes the queue's place (a file system may keep the rename and
    // lose the data), and the folder after: the swap files go once the remainder is in.
    staged->Flush();
  }
  for (int attempt = 0; attempt < kMoveInAttempts; ++attempt) {
    try {
      fs.Rename(removal.staging, queue);
      removal.staging.clear();
      removal.in_queue = true;
      fs.FlushFolder(FolderOf(queue));
      return;
    } catch (const SystemError& e) {
      if (e.kind() != SystemError::Kind::kTargetExists) throw;
    }
    if (bytes.empty()) {
      // Nothing to put in front of the new queue another program has started.
      fs.Remove(removal.staging);
      removal.staging.clear();
      removal.in_queue = true;
      return;
    }
    // Another program has started a new queue since the move: its entries are taken in
    // behind the remainder, so the queue keeps its order. Its writer may be in the middle of
    // an entry (a shell's >> writes the header and the line apart): whole entries only, the
    // rest once its writers are done.
    removal.moved.push_back({MoveAside(queue, file_name, removal.journal), 0, false, {}});
    Removal::Moved& claimed = removal.moved.back();
    const std::string entries = ReadMoved(fs, clock, claimed.path, 0).bytes;
    claimed.taken = entries.size();
    Record(queue, removal.journal, claimed);
    if (!entries.empty()) {
      std::unique_ptr<platform::OutputFile> staged = fs.OpenAppend(removal.staging);
      staged->Write(Lines(entries));
      staged->Flush();
    }
  }
  // Programs keep starting new queues: the rest goes behind the queue that stands there.
  const std::string all = platform::ReadWholeFile(fs, removal.staging);
  {
    std::unique_ptr<platform::OutputFile> out = fs.OpenAppend(queue);
    out->AppendLines(all);
    platform::FlushAppend(fs, *out, queue);
  }
  removal.in_queue = true;
  fs.Remove(removal.staging);
  removal.staging.clear();
}

bool InterfaceFiles::State::Recover(const std::string& queue) {
  const std::string journal_path = queue + kRemovalJournalSuffix;
  if (!fs.Exists(journal_path)) return true;
  Removal removal;
  removal.journal.path = journal_path;
  removal.journal.lock = fs.TryLock(journal_path);
  if (!removal.journal.lock) return false;  // the removal still runs
  // A take-in that the stopped program left under way, first: every take-in holds the journal,
  // so the queue holds what it held then and what other programs appended since.
  SettleTakeIns(queue);
  const JournalNotes notes = ReadJournal(platform::ReadWholeFile(fs, journal_path));
  const platform::LateFiles late(fs, clock, queue);

  // A file system without a rename that refuses to replace (bindfs, sshfs, NFS) renames by a
  // link and an unlink: a removal stopped between the two leaves one file under both names. A
  // staging file that is the queue was moved in; a swap file that is the queue never moved
  // away, and its entries stand where they belong. Either name goes, the file stays.
  const platform::EntryInfo at_queue = fs.Inspect(queue);
  const bool by_number = fs.KeepsIdentity(FolderOf(queue));
  const auto also_the_queue = [&](const std::string& path) {
    return at_queue.kind == platform::EntryKind::kFile &&
           platform::OneFile(fs, by_number, path, fs.Inspect(path), queue, at_queue);
  };
  std::vector<std::string> swaps;
  for (const std::string& swap : notes.swaps) {
    if (also_the_queue(swap)) {
      fs.Remove(swap);
    } else {
      swaps.push_back(swap);
    }
  }
  for (const std::string& staging : notes.stagings) {
    if (also_the_queue(staging)) fs.Remove(staging);
  }

  // While a staging file the journal names stands, the remainder never reached the queue: the
  // swap files hold the entries, in the order they were moved aside.
  bool finished = true;
  for (const std::string& staging : notes.stagings) finished = finished && !fs.Exists(staging);
  if (finished) {
    // What their writers wrote after the removal read them is in their records, if any.
    for (const std::string& swap : swaps) {
      if (!RecordOf(late, notes, swap).empty()) late_pending.insert(queue);
      RemoveIfThere(fs, swap);
    }
  } else {
    std::string entries;
    for (const std::string& swap : swaps) {
      if (!fs.Exists(swap)) continue;  // never made
      const std::string bytes = ReadMoved(fs, clock, swap, removal.moved.empty() ? 1 : 0).bytes;
      removal.moved.push_back({swap, bytes.size(), false, RecordOf(late, notes, swap)});
      Record(queue, removal.journal, removal.moved.back());
      entries += Lines(bytes);
    }
    // A fresh staging file; the old ones go once it stands, so that one always stands until
    // the entries are in.
    if (!entries.empty()) {
      MakeStaging(FolderOf(queue), NameOf(queue), removal);
      for (const std::string& staging : notes.stagings) RemoveIfThere(fs, staging);
      MoveIn(queue, NameOf(queue), entries, removal);
    }
    TakeInLateEntries(queue, removal, nullptr);
    LetGoOfMoved(queue, removal);
  }
  for (const std::string& staging : notes.stagings) RemoveIfThere(fs, staging);
  fs.Remove(journal_path);
  return true;
}

}  // namespace qen::interface_files
