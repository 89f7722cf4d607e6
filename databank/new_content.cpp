// A rewrite's new content: the new file beside the databank (held while it lives, swept once its
// rewrite stopped), putting it in place by a rename that never replaces, and taking in what
// programs that take no lock wrote meanwhile into files the rewrite moved away.
#include <cstdint>
#include <optional>
#include <random>
#include <string>

#include <qen/databank.h>
#include <qen/error.h>
#include "common/text.h"
#include "databank/internal/databank_state.h"
#include "databank/internal/lines.h"
#include "databank/internal/swap_protocol.h"
#include "platform/durability.h"
#include "platform/late_writes.h"
#include "platform/line_reader.h"

namespace qen::databank {

namespace {

// How often the new content is offered again to a path that other programs keep re-creating
// (each try is two renames, back to back), before it goes behind what stands there.
constexpr int kMaxInstallTries = 100;
// How long a rewrite waits for programs that still write into the file it moved aside (a plain
// append holds its file for microseconds); one that holds it longer leaves a late file.
constexpr double kLateWritersWait = 0.5;

// The lines of bytes (whatever line breaks they have; the last may lack one), each ending in
// CR LF.
std::string CrLfLines(std::string_view bytes) {
  std::string lines;
  lines.reserve(bytes.size() + 2);
  for (const char *p = bytes.data(), *const end = p + bytes.size(); p < end;) {
    const char* brk = platform::FindLineBreak(p, end);
    lines.append(p, static_cast<size_t>(brk - p));
    lines += text::kCrLf;
    p = platform::AfterLineBreak(brk, end);
  }
  return lines;
}

// The same file, and not moved (or written) since: a swap file that a new rewrite put under the

}  // namespace

using internal::LastName;
using internal::Unchanged;

std::string internal::DatabankState::NewNameBeside(const std::string& path, const char* what) {
  if (!random_ready) {
    random.seed(std::random_device{}());
    random_ready = true;
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string token;
  for (uint32_t bits = static_cast<uint32_t>(random()), i = 0; i < 8; ++i, bits >>= 4) {
    token += kDigits[bits & 15];
  }
  return path + "." + what + "-" + token;
}

std::unique_ptr<platform::OutputFile> internal::DatabankState::CreateBeside(const std::string& path,
                                                                            std::string& name) {
  // Of 2^32 random names a few may be taken or swept; a file system that refuses every one
  // (one that says each name exists, or keeps every lock) fails the rewrite instead.
  constexpr int kNewNameTries = 100;
  const char* refused = "";
  for (int tries = 0; tries < kNewNameTries; ++tries) {
    name = NewNameBeside(path, "new");
    std::unique_ptr<platform::OutputFile> out = fs.CreateNew(name);
    if (!out) {
      refused = "the name exists";
      continue;
    }
    // Held before anything is written into it: one that a sweep took for a stopped rewrite's in
    // the moment between (and removes) is given up for another.
    std::unique_ptr<platform::FileLock> lock;
    try {
      lock = fs.TryLock(name);
    } catch (const SystemError&) {
      if (fs.Inspect(name).kind == platform::EntryKind::kNone) {
        refused = "removed at once by another program";
        continue;  // swept
      }
      lock = std::make_unique<platform::FileLock>();  // no locks here: nothing is swept either
    }
    if (!lock) {
      refused = "held by another program";
      continue;
    }
    held_new[name] = std::move(lock);
    return out;
  }
  throw SystemError("CreateNew", name,
                    "no new file for the rewrite of [" + path + "] in " +
                        std::to_string(kNewNameTries) + " tries; the last: " + refused);
}

void internal::DatabankState::SweepStoppedNewFiles(const std::string& name,
                                                   const std::string& path) {
  if (!swept_new.insert(path).second) return;
  if (fs.Inspect(MovedSwapPath(name, path)).kind != platform::EntryKind::kNone) {
    swept_new.erase(path);  // another time
    return;
  }
  const std::string file_name = LastName(path);
  const std::string folder = path.substr(0, path.size() - file_name.size() - 1);
  const std::string prefix = file_name + ".new-";
  std::vector<std::string> late_names;
  bool late_listed = false;
  // On a shared folder another computer's lock need not show here: a new file that nobody seems
  // to hold may be a live rewrite's there, made before its databank moved. Only one that has
  // stood unchanged for the late files' quiet time (by the server's clock: the databank's own
  // time, just written) is taken for a stopped rewrite's.
  std::optional<bool> shared;
  std::optional<int64_t> shared_now;  // the databank's time, on a shared folder
  const auto quiet_long = [&](const platform::EntryInfo& at) {
    if (!shared) {
      shared = fs.IsShared(path);
      if (*shared) {
        if (const std::optional<platform::FileStamp> now = fs.Stamp(path)) {
          shared_now = now->mtime_ns;
        }
      }
    }
    if (!*shared) return true;
    return shared_now && *shared_now - at.stamp.mtime_ns >
                             static_cast<int64_t>(platform::kLateQuietSeconds * 1e9);
  };
  for (const std::string& listed : fs.ListNames(folder, prefix)) {
    // Exactly our own naming: the databank's name, ".new-", 8 lower-case hex digits.
    const std::string token = listed.substr(std::min(prefix.size(), listed.size()));
    if (listed.size() != prefix.size() + 8 ||
        token.find_first_not_of("0123456789abcdef") != std::string::npos) {
      continue;
    }
    const std::string candidate = folder + "\\" + listed;
    if (held_new.contains(candidate)) continue;
    if (!late_listed) {
      late_names = fs.ListNames(folder, file_name + ".late-");
      late_listed = true;
    }
    bool recorded = false;
    for (const std::string& late : late_names) recorded = recorded || late.ends_with("-" + token);
    if (recorded) continue;
    const platform::EntryInfo at = fs.Inspect(candidate);
    if (at.kind != platform::EntryKind::kFile || !at.owned || !quiet_long(at)) continue;
    try {
      const std::unique_ptr<platform::FileLock> lock = fs.TryLock(candidate);
      if (!lock) continue;  // a rewrite at work
      if (!Unchanged(fs.Inspect(candidate), at)) continue;
      fs.Remove(candidate);
      Log("Database [" + name + "] removed [" + candidate + "] of a stopped rewrite");
    } catch (const SystemError&) {
      // Gone meanwhile, or not ours to remove: left alone.
    }
  }
}

internal::DatabankState::Installed internal::DatabankState::Install(
    const std::string& path, std::string content, bool merge_intruder,
    std::unique_ptr<platform::OutputFile> out, std::string fresh,
    std::optional<platform::FileStamp> own_old, std::string_view own_taken) {
  if (!out) out = CreateBeside(path, fresh);
  // The new file's lock lasts until it is in place or gone.
  struct Release {
    DatabankState& state;
    const std::string& fresh;
    ~Release() { state.ReleaseNew(fresh); }
  } release{*this, fresh};
  Installed result;
  result.serial = out->serial();
  auto discard_fresh = [&] {
    out.reset();
    ReleaseNew(fresh);
    try {
      fs.Remove(fresh);
    } catch (const SystemError&) {
      // Left beside the databank under a name that says what it is.
    }
  };
  try {
    out->Write(content);
    // On the disk before its name takes the databank's place: a file system may keep a rename
    // and lose the data written before it, leaving an empty databank after a power cut.
    out->Flush();
    out.reset();
  } catch (...) {
    discard_fresh();
    throw;
  }
  const platform::LateFiles late(fs, clock, path);
  // The new content does not go in after all: nothing of the claimed files went in either.
  auto release_claims = [&] {
    for (Installed::Claimed& claimed : result.claimed) {
      try {
        if (claimed.taken > 0) claimed.path = late.Keep(claimed.path, 0);
      } catch (const SystemError&) {
        // Left under the new file's token, which goes now: its lines would count as taken in.
      }
    }
  };
  for (int tries = 0; tries < kMaxInstallTries; ++tries) {
    try {
      fs.Rename(fresh, path);
      result.installed = true;
      try {
        fs.FlushFolder(platform::FolderOfPath(path));
      } catch (const SystemError& e) {
        result.unflushed = e;
      }
      return result;
    } catch (const SystemError& e) {
      if (e.kind() != SystemError::Kind::kTargetExists || !merge_intruder) {
        release_claims();
        discard_fresh();
        if (e.kind() != SystemError::Kind::kTargetExists) throw;
        return {};
      }
    }
    // Another program created the databank while it was moved away (an append of a program
    // that takes no lock). It is claimed by a rename to a late file, and the new content goes
    // in at once: what it holds, and whatever its writers still put into it, is taken in
    // behind the new content once they are done (TakeInMoved), or by a later rewrite should
    // this program stop first.
    const std::string claimed = late.NameFor(0);
    try {
      fs.Rename(path, claimed);
    } catch (const SystemError&) {
      if (!fs.Exists(path)) continue;  // gone again
      release_claims();
      discard_fresh();
      throw;
    }
    const std::optional<platform::FileStamp> claimed_stamp = fs.Stamp(claimed);
    if (own_old && claimed_stamp && IsOwnOld(claimed, *claimed_stamp, *own_old, own_taken)) {
      // Our own old content, put back by a program that took this rewrite for broken off. It
      // keeps its claim's name (none of it counts as taken in, should this program stop before
      // the new content is in place) until the rewrite takes in what arrived late (Release).
      result.old_moved_to = claimed;
      result.old_moved_identity = claimed_stamp;
    } else {
      // What it holds goes in behind the new content at once, and in place with it: an append
      // of ours later would meet the appends of programs that take no lock, which on Windows
      // seek to the end and then write (over whatever came in between). Its name then says how
      // much went in, bearing the new file's token: until the new file is in place, none of it
      // counts (should this program stop before).
      const int64_t taken = TakeIntoNew(claimed, fresh);
      std::string now = claimed;
      if (taken > 0) {
        try {
          now = late.Keep(claimed, taken, platform::LateFiles::TokenOf(fresh));
        } catch (const SystemError&) {
          // Under its first name: a later rewrite would take its lines in twice.
        }
      }
      result.claimed.push_back({now, taken});
    }
  }
  // Programs keep creating the databank anew faster than it can be put in place: the new
  // content goes behind what stands there, as the family's own standard method takes it in.
  if (!result.claimed.empty()) content = platform::ReadWholeFile(fs, fresh);
  discard_fresh();
  TakeInLines(path, content);
  result.installed = true;
  return result;
}

bool internal::DatabankState::IsOwnOld(const std::string& claimed,
                                       const platform::FileStamp& claimed_stamp,
                                       const platform::FileStamp& own_old,
                                       std::string_view own_taken) {
  if (platform::SameFile(claimed_stamp, own_old)) return true;
  // Numbered by the name it is reached through (sshfs), the file put back shows another number
  // than under the swap name: it is known by its bytes. A file that begins with every byte the
  // rewrite took holds nothing else of its own there.
  if (own_taken.empty() || fs.KeepsIdentity(platform::FolderOfPath(claimed))) return false;
  if (claimed_stamp.size < static_cast<int64_t>(own_taken.size())) return false;
  try {
    std::unique_ptr<platform::InputFile> in = fs.OpenRead(claimed);
    std::string head(own_taken.size(), '\0');
    size_t got = 0;
    while (got < head.size()) {
      const size_t n = in->Read(head.data() + got, head.size() - got);
      if (n == 0) break;
      got += n;
    }
    return got == head.size() && head == own_taken;
  } catch (const SystemError&) {
    return false;  // dealt with by another program meanwhile: a newcomer's claim then
  }
}

int64_t internal::DatabankState::TakeIntoNew(const std::string& claimed, const std::string& fresh) {
  std::unique_ptr<platform::InputFile> in;
  try {
    in = fs.OpenRead(claimed);
  } catch (const SystemError&) {
    return 0;  // dealt with by another program meanwhile
  }
  const bool writers = in->OtherWriters() != platform::Writers::kNone;
  std::string bytes = platform::ReadRest(*in);
  // A line still being written waits for its writer.
  if (writers) bytes.resize(platform::WholeLines(bytes));
  if (bytes.empty()) return 0;
  std::unique_ptr<platform::OutputFile> out = fs.OpenAppend(fresh);
  out->AppendLines(CrLfLines(bytes));
  out->Flush();
  return static_cast<int64_t>(bytes.size());
}

int64_t internal::DatabankState::SettleLastLine(platform::InputFile& in, std::string& content,
                                                std::unique_ptr<platform::FileLock>& at_work) {
  if (content.empty() || internal::IsLineBreak(static_cast<unsigned char>(content.back()))) {
    return static_cast<int64_t>(content.size());
  }
  // A last line without its line break: a file edited by hand, or a program that takes no lock
  // in the middle of writing its line. Its writers are waited for (our own lock opens the file
  // for writing, so it would count among them: it goes now).
  at_work.reset();
  const platform::Writers writers = platform::WaitForWriters(in, clock, kLateWritersWait);
  content += platform::ReadRest(in);
  const auto ended = [&] {
    return content.empty() || internal::IsLineBreak(static_cast<unsigned char>(content.back()));
  };
  // Only a writer known to be at work makes the last line one still being written; where none
  // can be told (a shared folder), one whose file keeps growing: a line that another computer
  // writes can be seen half-way, and taken as it stood its key would lose its value.
  bool writing = writers == platform::Writers::kSome;
  if (writers == platform::Writers::kUnknown && !ended()) {
    writing = !platform::ReadUntilStill(in, content, clock);
  }
  if (!writing || ended()) return static_cast<int64_t>(content.size());
  // Still being written: the line is taken in with the late writes once it is whole.
  size_t whole = content.size();
  while (whole > 0 && !internal::IsLineBreak(static_cast<unsigned char>(content[whole - 1]))) {
    --whole;
  }
  return static_cast<int64_t>(whole);
}

bool internal::DatabankState::Journals(const std::string& path) {
  // Not on a shared file system: there the journal's rename and folder flush are round trips to
  // the server, and the two-computer bed on sshfs lost and doubled late lines with it (the cause
  // is not found yet); take-ins there go as they did before. A network path that leads to this
  // computer's own disk is journaled: unjournaled, a program stopped between a take-in's append
  // and the late file's new count left the lines to be taken in again.
  const auto known = journaled_paths.find(path);
  if (known != journaled_paths.end()) return known->second;
  const bool journals = !fs.OnSharedFileSystem(path);
  if (journaled_paths.size() >= 64) journaled_paths.clear();  // a program of many databanks
  journaled_paths.emplace(path, journals);
  return journals;
}

void internal::DatabankState::TakeInLines(const std::string& path, std::string_view bytes,
                                          const std::function<void(int64_t)>& opened) {
  const std::string lines = CrLfLines(bytes);
  if (lines.empty()) return;
  // On the disk before the file they come from goes.
  std::unique_ptr<platform::OutputFile> out = fs.OpenAppend(path);
  if (opened) opened(out->initial_size());
  out->AppendLines(lines);
  platform::FlushAppend(fs, *out, path);
}

void internal::DatabankState::TakeInMoved(const std::string& path, const std::string& moved,
                                          const std::optional<platform::FileStamp>& identity,
                                          int64_t taken, const std::string& record) {
  std::unique_ptr<platform::InputFile> in;
  try {
    in = fs.OpenRead(moved);
  } catch (const SystemError&) {
    return;  // dealt with by another program meanwhile
  }
  const std::optional<platform::FileStamp> opened = in->Stamp();
  if (!opened || (identity && !platform::SameFile(*opened, *identity))) return;
  const platform::LateFiles late_files(fs, clock, path);
  int64_t now_taken = taken;
  const platform::LateBytes late =
      platform::TakeLateBytesAfter(*in, now_taken, clock, kLateWritersWait);
  in.reset();
  // The name that counts what is taken (the record, or the moved file's own when it is a late
  // file) says while the lines go in where they go: stopped right after, this program leaves
  // that for the next rewrite to settle instead of lines that come in twice.
  std::string record_now = record;
  std::string moved_now = moved;
  if (!late.bytes.empty() && Journals(path)) {
    TakeInLines(path, late.bytes, [&](int64_t at) {
      const platform::TakingIn taking{taken, now_taken, at};
      if (!record.empty()) {
        record_now = late_files.BeginTakingIn(record, taking);
      } else if (late_files.TakenOf(moved) >= 0) {
        moved_now = late_files.BeginTakingIn(moved, taking);
      }
    });
  } else if (!late.bytes.empty()) {
    TakeInLines(path, late.bytes);
  }
  // The record says what is taken now before the swap file goes, and goes only after it: while
  // the swap file stands, the record says that the new content is in place. Once the swap file
  // is gone, the next rewrite may sweep the record before this one removes it; by its name it
  // then takes in nothing twice.
  if (!record.empty() && now_taken != taken) record_now = late_files.Keep(record_now, now_taken);
  // Ours to remove or keep unless a program that took it for a leftover dealt with it. (Renamed
  // just now by this program, it is the file opened, whatever number its new name shows: sshfs
  // numbers files by name.)
  const platform::EntryInfo left = fs.Inspect(moved_now);
  if (left.kind == platform::EntryKind::kFile &&
      (moved_now != moved || platform::SameFile(left.stamp, *opened))) {
    if (late.done || !record.empty()) {
      fs.Remove(moved_now);
    } else {
      late_files.Keep(moved_now, now_taken);
    }
  }
  if (!record.empty() && late.done) late_files.Remove(record_now);
}

void internal::DatabankState::TakeInLateWrites(
    const std::string& path, const Installed& installed, const std::string& old_now,
    const std::optional<platform::FileStamp>& old_identity, int64_t old_taken,
    const std::string& record, const std::string& swap, std::string_view old_content) {
  // Files that other programs created at the path meanwhile, then the late files that earlier
  // rewrites left, and the old content last: while it stands under the swap name, no other
  // rewrite of ours takes in the same late lines.
  for (const Installed::Claimed& claimed : installed.claimed) {
    TakeInMoved(path, claimed.path, std::nullopt, claimed.taken);
  }
  // A killed program may have left an earlier rewrite's old content claimed under a leftover's
  // name: where the file system counts names, its record shows a second one when it goes; where
  // it does not (sshfs), the records are asked once per program run, before they go.
  if (swept_leftovers.insert(path).second &&
      !fs.KeepsIdentity(path.substr(0, path.size() - LastName(path).size() - 1))) {
    SweepClaimedLeftovers(path, swap, nullptr);
  }
  platform::SweepOptions options;
  // The old content is taken in last, by the count this rewrite knows, under whatever name.
  options.except = {record, old_now};
  options.before_removing = [&](const platform::EntryInfo& done) {
    if (done.links >= 2) SweepClaimedLeftovers(path, swap, &done);
  };
  // A stopped program's append went in when its lines stand where it appended them (perhaps
  // after the line break that it had to add first) in the databank that this rewrite read; or,
  // for one that this rewrite itself left under way (it stopped on a failure), in the databank as
  // it stands now.
  std::optional<std::string> standing;
  options.journal = [&] { return Journals(path); };
  options.went_in = [&](int64_t at, std::string_view bytes) {
    const std::string lines = CrLfLines(bytes);
    if (lines.empty() || at < 0) return false;
    if (platform::LinesStandAt(old_content, at, lines)) return true;
    if (!standing) {
      try {
        standing = platform::ReadWholeFile(fs, path);
      } catch (const SystemError&) {
        standing = "";
      }
    }
    return platform::LinesStandAt(*standing, at, lines);
  };
  const std::optional<platform::FileStamp> now = fs.Stamp(path);
  platform::LateFiles(fs, clock, path)
      .Sweep(
          now ? now->mtime_ns : 0,
          [&](std::string_view bytes, const std::function<void(int64_t)>& opened) {
            TakeInLines(path, bytes, opened);
          },
          options);
  TakeInMoved(path, old_now, old_identity, old_taken, record);
}

std::string internal::DatabankState::RecordOld(const std::string& path, const std::string& old_now,
                                               int64_t old_taken, const std::string& fresh) {
  // The old content is named as a late file as well: once the new content is in place, this
  // says so (a leftover of this rewrite is never put back over it), and should this program
  // stop before the old content's writers are done, a later rewrite takes in what they wrote.
  try {
    const std::string record = platform::LateFiles(fs, clock, path)
                                   .NameFor(old_taken, platform::LateFiles::TokenOf(fresh));
    fs.Link(old_now, record);
    return record;
  } catch (const SystemError&) {
    return "";  // no links here: the swap name alone
  }
}

void internal::DatabankState::DropRecord(const std::string& record) {
  // The old content is back in its place: as a late file too, it would be taken in twice.
  if (record.empty()) return;
  try {
    fs.Remove(record);
  } catch (const SystemError&) {
    // Gone already.
  }
}

std::string internal::DatabankState::RecordOf(const std::string& path,
                                              const platform::EntryInfo& at, bool* installed) {
  const std::string name = LastName(path);
  const std::string folder = path.substr(0, path.size() - name.size() - 1);
  for (const std::string& listed : fs.ListNames(folder, name + ".late-")) {
    const std::string record = folder + "\\" + listed;
    const platform::EntryInfo entry = fs.Inspect(record);
    if (entry.kind == platform::EntryKind::kFile && SameFileNear(path, entry.stamp, at.stamp)) {
      *installed = !platform::NewFileWaiting(fs, path, platform::LateFiles::TokenOf(record));
      return record;
    }
  }
  *installed = false;
  return "";
}

}  // namespace qen::databank
