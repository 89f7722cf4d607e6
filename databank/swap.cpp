// Swap files: the name that guards a databank's whole-file rewrite, the wait for another
// writer's swap file, and what becomes of one left behind. The protocol's other parts:
//   swap_rewrite.cpp  the rewrite itself, in its phases (the writers' half)
//   new_content.cpp   the new file, putting it in place, taking in what arrived late
//   swap_readers.cpp  reading and appending while a rewrite is at work (the readers' half)
//
// A rewrite never leaves part of a databank: the new content is written completely into a new
// file beside the databank, and only a rename puts it in the databank's place. A writer stopped
// at any moment leaves the old databank (in place, or whole under the swap name) or the new one.
//
// The protocol. P is the databank's path, S its swap name in the temporary folder, N the
// rewrite's new file beside P ("P.new-T", T its 8 hex digits), R the record of the old content
// ("P.late-<bytes taken>-T", a second name of the file at S), L any other late file of P.
//
// State        Files, and who may act                   A crash here leaves, for the next program
// -----------  ---------------------------------------  -----------------------------------------
// at rest      P; S free. A rewrite W may begin.         nothing to do
// prepared     W made N and locks it; W holds P open     P whole; N unlocked, removed by a later
//              with its work lock.                       rewrite (SweepStoppedNewFiles)
// moved aside  W alone renamed P -> S (its lock          S unlocked: after 7 s the first program
//              follows). Readers and appenders wait      that times out claims it by one rename
//              for W and never create P; a program       (ClearLeftover): S -> P while P is
//              that takes no lock may (a newcomer).      missing; a newcomer (born after N)
//                                                        becomes a late file, then S -> P
//                                                        (TakeBackFromNewcomer); without
//                                                        birth times, N still empty tells
// recorded     as above, and R = S.                      as above; R beside N says "not in
//                                                        place" and goes when S is put back
// written      N holds the new content, flushed.         as above
// in place     W renamed N -> P, flushed the folder; a   P new; S a leftover whose R (N gone)
//              newcomer at P was first claimed as a      says "in place": S is moved aside,
//              late file and its lines taken into N.     never put back; its late lines come
//                                                        in through R
// claimed      (W stopped in place) a program D renamed  D stopped before the removal: the name
//              S -> "S.leftover-<when>", holds it        stays beside R; a later rewrite takes
//              shared, sees R say "in place" and         in R and removes that name with it
//              removes that name.                        (SweepClaimedLeftovers)
// taking in    W appends (flushed) what arrived late in  R and L say how much of them went in:
//              S, claimed files and L; removes S and R,  a later rewrite takes in the rest.
//              or keeps them while still written. For    Stopped during an append, the name
//              each append the name that counts it says  says where: the next rewrite looks in
//              where it goes (platform::TakingIn).       the databank it read and counts it
//                                                        taken or not
// released     P; S free. W drops its locks.             nothing to do
//
// Locks tell work from a leftover, never keep anyone out: W's work lock on the old content lasts
// from before the move to the end; a program dealing with a leftover holds it shared meanwhile,
// so that no rewrite takes it up. Only a rename decides between programs that race: whoever
// renames first owns the file, and renames never replace. Where a lock does not follow its file
// to a new name (sshfs numbers files by name) or does not reach other computers, the shared
// hold keeps no rewrite out: each step on a leftover then first looks that it is still there.
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

#include <qen/databank.h>
#include <qen/error.h>
#include "common/text.h"
#include "databank/internal/databank_state.h"
#include "databank/internal/lines.h"
#include "databank/internal/swap_protocol.h"
#include "platform/durability.h"
#include "platform/late_writes.h"

namespace qen::databank {

using internal::Elapsed;
using internal::kGiveUpAfter;
using internal::kStaleAfter;
using internal::kSwapPoll;
using internal::LastName;
using internal::Unchanged;

namespace {

// How long before its move a rewrite makes its new file, at most (it makes it just before).
constexpr int64_t kStoppedNewFileAge = 10'000'000'000;
constexpr double kNoticeInterval = 1.0;

// The folder word of a path: the name of the folder that holds the file; "Root" when there is
// none or when the file lies directly in a drive's root (a colon may not stand in a file name).
std::string FolderWord(const std::string& path) {
  const size_t last = path.rfind('\\');
  if (last == std::string::npos) return "Root";
  const size_t before = last == 0 ? std::string::npos : path.rfind('\\', last - 1);
  const size_t start = before == std::string::npos ? 0 : before + 1;
  std::string word = path.substr(start, last - start);
  if (word.empty() || word.find(':') != std::string::npos) return "Root";
  return word;
}

std::string TwoDigits(int n) {
  std::string digits = std::to_string(n);
  if (n < 10) digits.insert(digits.begin(), '0');
  return digits;
}

// "MM-DD-YYYY-HH.MM.SS": when a leftover was found, in a form a file name can hold.
std::string FoundAt(const platform::DateTime& t) {
  return TwoDigits(t.month) + "-" + TwoDigits(t.day) + "-" + std::to_string(t.year) + "-" +
         TwoDigits(t.hour) + "." + TwoDigits(t.minute) + "." + TwoDigits(t.second);
}

// Whether the end of a name is exactly what ClearLeftover gives a leftover it claims: FoundAt's
// time, perhaps "-<n>" after it. ("-unexpected" ones, and names that merely look alike, are not.)
bool IsClaimedLeftoverSuffix(std::string_view suffix) {
  static constexpr std::string_view kShape = "00-00-0000-00.00.00";
  if (suffix.size() < kShape.size()) return false;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = suffix[i] >= '0' && suffix[i] <= '9';
    if (kShape[i] == '0' ? !digit : suffix[i] != kShape[i]) return false;
  }
  const std::string_view number = suffix.substr(kShape.size());
  if (number.empty()) return true;
  return number.size() >= 2 && number.size() <= 4 && number[0] == '-' && number[1] != '0' &&
         number.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

const char* KindWord(platform::EntryKind kind) {
  switch (kind) {
    case platform::EntryKind::kFolder:
      return "a folder";
    case platform::EntryKind::kLink:
      return "a symbolic link";
    case platform::EntryKind::kOther:
      return "a special file";
    default:
      return "a file";
  }
}

}  // namespace

double internal::Elapsed(double then, double now) {
  double d = now - then;
  if (d < -43200.0) d += 86400.0;
  return d;
}

std::string internal::LastName(const std::string& path) {
  const size_t slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool internal::Unchanged(const platform::EntryInfo& a, const platform::EntryInfo& b) {
  // Its length and time too: where the change time is only the time of the last write in whole
  // seconds (sshfs), appends within one second leave it as it was, and a file taken for
  // unchanged would be compared by a length it no longer has (its record then went unfound).
  return a.kind == b.kind && platform::SameFile(a.stamp, b.stamp) && a.changed_ns == b.changed_ns &&
         a.stamp.size == b.stamp.size && a.stamp.mtime_ns == b.stamp.mtime_ns;
}

bool internal::DatabankState::SameFileNear(const std::string& path, const platform::FileStamp& a,
                                           const platform::FileStamp& b) {
  if (platform::SameFile(a, b)) return true;
  return a.device == b.device && a.size == b.size && a.mtime_ns == b.mtime_ns &&
         !fs.KeepsIdentity(platform::FolderOfPath(path));
}

std::string internal::DatabankState::SwapPathWith(const std::string& name, const std::string& path,
                                                  const std::string& file_name) {
  std::string word;
  if (name == kRootDatabank) {
    word = "Root";
  } else if (name.find('\\') != std::string::npos) {
    word = FolderWord(name);
  } else {
    // A bare name lies in the run path; its folder is the run path's last folder.
    word = FolderWord(path);
  }
  return temp_dir + "\\DSP." + word + "." + file_name + ".TMP";
}

std::string internal::DatabankState::SwapPath(const std::string& name,
                                              std::optional<platform::FileInfo>* seen) {
  const std::string path = self.ResolveDatabankPath(name);
  std::optional<platform::FileInfo> info;
  if (!path.empty() && !internal::EndsWithBackslash(path)) info = fs.Stat(path);
  std::string swap = SwapPathWith(name, path, info ? info->stored_name : std::string());
  if (seen != nullptr) *seen = std::move(info);
  return swap;
}

std::string internal::DatabankState::MovedSwapPath(const std::string& name,
                                                   const std::string& path) {
  return SwapPathWith(name, path, LastName(path));
}

void Databank::SetReporter(Reporter reporter) { state_->reporter = std::move(reporter); }

void internal::DatabankState::TellIfSwapUnseen(const std::string& path) {
  if (told_swap_unseen || !reporter || !sharing_checked.insert(path).second) return;
  if (!fs.IsShared(path) || fs.IsShared(temp_dir)) return;
  told_swap_unseen = true;
  reporter("databank " + path + " lies on a shared folder, but its swap files go to " + temp_dir +
           ", which the family's other computers do not see (their programs could rewrite it at "
           "the same time): set \"Temporary path\" in " +
           kRootDatabank + " to a folder on the share");
}

std::string Databank::AllocateSwap(const std::string& name) {
  return state_->AllocateSwapSeeing(name, nullptr);
}

std::string internal::DatabankState::AllocateSwapSeeing(const std::string& name,
                                                        std::optional<platform::FileInfo>* seen) {
  const std::string swap = SwapPath(name, seen);
  WaitForSwap(name, swap);
  Log("Database [" + name + "] ==>> allocated swap [" + swap + "]");
  return swap;
}

void internal::DatabankState::WaitForSwap(const std::string& name, const std::string& swap) {
  bool found = false;
  double wait_start = 0;
  platform::EntryInfo seen;
  bool noticed = false;
  double last_notice = 0;
  const double began = clock.SecondsSinceMidnight();
  bool held = false;  // a rewrite of ours still held the file when it was last dealt with
  for (;;) {
    const platform::EntryInfo at = fs.Inspect(swap);
    if (at.kind == platform::EntryKind::kNone) {
      blocked_swaps.erase(swap);
      return;
    }
    // The same thing that could not be cleared last time: fail at once instead of waiting for
    // it again on every rewrite.
    if (auto it = blocked_swaps.find(swap);
        it != blocked_swaps.end() && it->second.stamp == at.stamp) {
      throw SystemError("AllocateSwap", swap, it->second.reason);
    }
    const double now = clock.SecondsSinceMidnight();
    // Timed from when this swap file was first found: one that another rewrite put there since
    // (the name taken again at once by the next writer) is no leftover and gets its own wait.
    if (!found || !Unchanged(at, seen)) {
      found = true;
      seen = at;
      wait_start = now;
    }
    if (Elapsed(began, now) > kGiveUpAfter) {
      const std::string reason =
          std::string(held ? "held by another program's rewrite" : "a swap file keeps standing") +
          " at [" + swap + "] for over " + std::to_string(static_cast<int>(kGiveUpAfter)) +
          " s; rewrites of databank [" + self.ResolveDatabankPath(name) + "] wait no longer";
      self.WriteDatabankLog("!!! Swap conflict [" + swap + "] " + reason);
      throw SystemError("AllocateSwap", swap, reason,
                        held ? SystemError::Kind::kInUse : SystemError::Kind::kOther);
    }
    if (!noticed || std::fabs(Elapsed(last_notice, now)) > kNoticeInterval) {
      Log("!!! Swap conflict [" + swap + "] Waiting...");
      noticed = true;
      last_notice = std::nearbyint(now);
    }
    if (Elapsed(wait_start, now) > kStaleAfter) {
      // Dealt with, or a rewrite still at work (a writer waits for it): a swap file that
      // stands afterwards gets a wait of its own.
      held = !ClearLeftover(name, swap, at);
      found = false;
      continue;
    }
    clock.Sleep(kSwapPoll);
  }
}

bool internal::DatabankState::ClearLeftover(const std::string& name, const std::string& swap,
                                            const platform::EntryInfo& at) {
  auto blocked = [&](const std::string& reason) {
    blocked_swaps[swap] = {at.stamp, reason};
    self.WriteDatabankLog("!!! Swap conflict [" + swap + "] " + reason);
    throw SystemError("AllocateSwap", swap, reason);
  };
  if (at.kind == platform::EntryKind::kFolder || at.kind == platform::EntryKind::kOther) {
    blocked(std::string(KindWord(at.kind)) +
            " stands at the swap file's name; rewrites of this databank wait until it is "
            "removed");
  }

  // Our own plain file goes back only into a databank that is missing: its writer stopped
  // between moving it aside and putting the new content in place. Claimed and put back by one
  // atomic rename, so that no other program sees the databank missing with the swap file gone
  // (it would create a new databank that the old content could no longer join). A databank
  // that exists is never merged with a leftover (the rewrite may have finished, or the leftover
  // may belong to another databank of the same folder and file name).
  const std::string path = self.ResolveDatabankPath(name);
  const bool databank_path = !path.empty() && !internal::EndsWithBackslash(path);
  // Only the very file that stood there for the whole wait: one that another rewrite put
  // there since belongs to a writer at work.
  auto still_there = [&] {
    const platform::EntryInfo now = fs.Inspect(swap);
    return Unchanged(now, at);
  };
  if (!still_there()) return true;
  // A rewrite of ours that is still at work holds a lock on the file it moved under the swap
  // name. A leftover is held here (shared, through an opening for reading only) until it is
  // dealt with, so that no rewrite takes it up meanwhile: one that found it back at the
  // databank's path would move it under the swap name again, where a program that had looked
  // before could not tell it from the leftover.
  std::unique_ptr<platform::FileLock> held;
  if (at.kind == platform::EntryKind::kFile && at.owned) {
    std::unique_ptr<platform::InputFile> probe;
    try {
      probe = fs.OpenRead(swap);
      const std::optional<platform::FileStamp> opened = probe->Stamp();
      if (!opened || !platform::SameFile(*opened, at.stamp)) return true;  // replaced: look again
      held = probe->TryLockShared();
      if (!held) return false;
    } catch (const SystemError&) {
      // Gone meanwhile (looked at below), or no lock to be had: dealt with unguarded.
    }
    if (!still_there()) return true;
  }
  // A rename that took another file than the one inspected returns it at once.
  auto give_back = [&](const std::string& taken) {
    try {
      fs.Rename(taken, swap);
      return true;
    } catch (const SystemError&) {
      return false;
    }
  };
  bool cross_device = false;
  if (at.kind == platform::EntryKind::kFile && at.owned && databank_path && !fs.Exists(path)) {
    bool renamed = false;
    try {
      fs.Rename(swap, path);
      renamed = true;
    } catch (const SystemError& e) {
      // Claimed by another program, re-created meanwhile, or on another file system: below.
      cross_device = e.kind() == SystemError::Kind::kCrossDevice;
    }
    if (renamed) {
      const platform::EntryInfo back = fs.Inspect(path);
      if (back.kind == platform::EntryKind::kFile && back.owned &&
          SameFileNear(path, back.stamp, at.stamp)) {
        bool installed = false;
        const std::string record = RecordOf(path, at, &installed);
        if (!installed) DropRecord(record);
        self.WriteDatabankLog("!!! Swap conflict [" + swap + "] TIMEOUT. File removed.");
        self.WriteDatabankLog("!!! Swap conflict [" + swap + "] databank [" + path +
                              "] was missing: put back from the leftover swap file");
        return true;
      }
      // Not the file that was inspected: it leaves the databank's place again.
      if (give_back(path)) return true;
      const std::string aside = swap + ".leftover-" + FoundAt(clock.Now()) + "-unexpected";
      fs.Rename(path, aside);
      self.WriteDatabankLog("!!! Swap conflict [" + swap + "] TIMEOUT. File removed.");
      self.WriteDatabankLog("!!! Swap conflict [" + swap + "] " + KindWord(back.kind) +
                            " left behind, moved aside to [" + aside + "]");
      return true;
    }
    const platform::EntryInfo now = fs.Inspect(swap);
    if (!Unchanged(now, at)) return true;
  }
  if (at.kind == platform::EntryKind::kFile && at.owned && databank_path &&
      TakeBackFromNewcomer(swap, path, at)) {
    return true;
  }

  // Anything else is claimed by one atomic rename, so that of several programs that time out
  // on the same swap file exactly one deals with it. Nothing at the swap name is ever followed
  // or opened for writing (only our own file, for reading, to hold it).
  const std::string base = swap + ".leftover-" + FoundAt(clock.Now());
  std::string leftover;
  int n = 1;  // the leftover name's number: the next one while the name is taken
  int refusals = 0;
  for (;;) {
    leftover = n == 1 ? base : base + "-" + std::to_string(n);
    try {
      fs.Rename(swap, leftover);
      break;
    } catch (const SystemError& e) {
      // Claimed by another program (and perhaps taken again by a new rewrite): not ours to
      // deal with any more.
      const platform::EntryInfo now = fs.Inspect(swap);
      if (!Unchanged(now, at)) return true;
      if (e.kind() == SystemError::Kind::kTargetExists && n < 100) {
        ++n;
        continue;
      }
      // Refused while the same file stays: a few more tries (under the same name) before
      // calling it stuck, since a file moved away and back within the clock's resolution looks
      // unchanged.
      if (++refusals < 4) {
        clock.Sleep(kSwapPoll);
        continue;
      }
      blocked("the leftover swap file cannot be moved aside (" + e.reason() + "); left alone");
    }
  }
  const platform::EntryInfo claimed = fs.Inspect(leftover);
  const bool took_it = SameFileNear(swap, claimed.stamp, at.stamp);
  if (!took_it && give_back(leftover)) return true;
  self.WriteDatabankLog("!!! Swap conflict [" + swap + "] TIMEOUT. File removed.");

  // The old content of a rewrite whose new content went in: its record (the same file under a
  // late file's name) keeps what arrived late, and later rewrites take that in. The leftover's
  // name is litter.
  if (claimed.kind == platform::EntryKind::kFile && claimed.owned && databank_path && took_it) {
    bool installed = false;
    const std::string record = RecordOf(path, claimed, &installed);
    if (!record.empty() && installed) {
      held.reset();  // Windows removes no file held open; nobody takes up a leftover's name
      try {
        fs.Remove(leftover);
        return true;
      } catch (const SystemError&) {
        // Stays aside under its name, as any other leftover.
      }
    }
  }

  // The swap folder on another file system than the databank: the copy goes back. On the same
  // file system, a databank that went missing only after the first look is either being
  // rewritten by another program (its old content then stands at the swap name: the leftover
  // stays out of it), or was a newcomer that another program dealing with this very leftover
  // claimed, to put the leftover back in front of it, just before this one claimed the leftover
  // (the swap name is then free): the leftover goes back. Before, it stayed aside, and the
  // databank went on without its content.
  if (claimed.kind == platform::EntryKind::kFile && claimed.owned && databank_path &&
      (cross_device ||
       (took_it && fs.Inspect(swap).kind == platform::EntryKind::kNone && !fs.Exists(path)))) {
    bool installed = false;
    const std::string record = cross_device ? "" : RecordOf(path, claimed, &installed);
    if (!installed && !fs.Exists(path) && PutBack(leftover, path, claimed.stamp)) {
      DropRecord(record);
      self.WriteDatabankLog("!!! Swap conflict [" + swap + "] databank [" + path +
                            "] was missing: put back from the leftover swap file");
      return true;
    }
  }
  std::string why;
  if (claimed.kind == platform::EntryKind::kFile && claimed.owned && databank_path &&
      fs.Exists(path)) {
    why = " (" + WhyLeftAside(path, at) + ")";
  }
  self.WriteDatabankLog("!!! Swap conflict [" + swap + "] " + KindWord(claimed.kind) +
                        " left behind, moved aside to [" + leftover + "]" + why);
  return true;
}

std::string internal::DatabankState::WhyLeftAside(const std::string& path,
                                                  const platform::EntryInfo& at) {
  // What told that this leftover was not the databank's own old content, for whoever reads the
  // log: its record, and the new files beside the databank, with the times that were compared.
  bool installed = false;
  const std::string record = RecordOf(path, at, &installed);
  std::string why = record.empty() ? "no record"
                                   : "record [" + LastName(record) + "]" +
                                         (installed ? " says in place" : " says not in place");
  why += "; leftover " + std::to_string(at.stamp.size) + " bytes, written " +
         std::to_string(at.stamp.mtime_ns) + ", changed " + std::to_string(at.changed_ns);
  const std::string name = LastName(path);
  const std::string folder = path.substr(0, path.size() - name.size() - 1);
  for (const std::string& listed : fs.ListNames(folder, name + ".new-")) {
    const platform::EntryInfo fresh = fs.Inspect(folder + "\\" + listed);
    why += "; " + listed + " " + std::to_string(fresh.stamp.size) + " bytes, written " +
           std::to_string(fresh.stamp.mtime_ns) + ", born " + std::to_string(fresh.born_ns);
  }
  const platform::EntryInfo standing = fs.Inspect(path);
  return why + "; at the path " + std::to_string(standing.stamp.size) + " bytes, born " +
         std::to_string(standing.born_ns);
}

void internal::DatabankState::SweepClaimedLeftovers(const std::string& path,
                                                    const std::string& swap,
                                                    const platform::EntryInfo* record) {
  const std::string swap_name = LastName(swap);
  const std::string folder = swap.substr(0, swap.size() - swap_name.size() - 1);
  const std::string prefix = swap_name + ".leftover-";
  for (const std::string& listed : fs.ListNames(folder, prefix)) {
    if (listed.size() < prefix.size() ||
        !IsClaimedLeftoverSuffix(std::string_view(listed).substr(prefix.size()))) {
      continue;
    }
    const std::string leftover = folder + "\\" + listed;
    const platform::EntryInfo at = fs.Inspect(leftover);
    if (at.kind != platform::EntryKind::kFile || !at.owned) continue;
    if (record) {
      if (!platform::SameFile(at.stamp, record->stamp)) continue;
    } else {
      bool installed = false;
      if (RecordOf(path, at, &installed).empty() || !installed) continue;
    }
    try {
      // A program still dealing with it holds it: it removes the name itself.
      const std::unique_ptr<platform::FileLock> lock = fs.TryLock(leftover);
      if (!lock || !Unchanged(fs.Inspect(leftover), at)) continue;
      fs.Remove(leftover);
      Log("!!! Swap conflict [" + swap + "] removed [" + leftover +
          "], a leftover claimed by a program that stopped: its content is in databank [" + path +
          "]");
    } catch (const SystemError&) {
      // Gone meanwhile, or not ours to remove: left alone.
    }
  }
}

bool internal::DatabankState::TakeBackFromNewcomer(const std::string& swap, const std::string& path,
                                                   const platform::EntryInfo& at) {
  // A rewrite named its old content as a late file before it put its new content in place; the
  // record tells whether it did.
  bool installed = false;
  const std::string record = RecordOf(path, at, &installed);
  if (installed) return false;  // the databank that stands is that new content
  const std::string name = LastName(path);
  const std::string folder = path.substr(0, path.size() - name.size() - 1);
  int64_t stopped_at = 0;  // when the stopped rewrite made its new file, just before its move
  // The record beside this databank, its new file still there, proves the leftover this
  // databank's: whatever stands at the path came after the move, even where the file system
  // keeps no birth times (sshfs) to tell it by.
  bool proven = false;
  // Stopped before it named its old content, on a file system without birth times: its new
  // file, still there and still empty, is all that tells this databank's leftover. Whatever
  // stands at the path then came after the move (a databank older than that would have to be
  // another one of the same folder and file name, whose rewrite stopped at the same time).
  bool told_by_new_file = false;
  if (!record.empty()) {
    const platform::EntryInfo fresh =
        fs.Inspect(path + ".new-" + platform::LateFiles::TokenOf(record));
    stopped_at = fresh.born_ns;
    proven = fresh.kind == platform::EntryKind::kFile;
  } else {
    // Stopped before it named its old content: the leftover is this databank's only when its
    // new file, made just before the move, is still beside the databank. (A swap name is shared
    // by databanks of the same folder and file name.) The leftover's last change is its move,
    // or a write of a program that had it open from before the move: not long after its new
    // file was made, unless that program held on for long. Of several such files the newest is
    // the stopped rewrite's.
    // Where the file system keeps no birth times (bindfs, sshfs), a new file still empty tells
    // by its own time when it was made: a rewrite writes it only after naming its old content.
    const bool change_is_write = at.changed_ns == at.stamp.mtime_ns;
    for (const std::string& listed : fs.ListNames(folder, name + ".new-")) {
      const std::string candidate = folder + "\\" + listed;
      const platform::EntryInfo fresh = fs.Inspect(candidate);
      if (fresh.kind != platform::EntryKind::kFile) continue;
      bool unwritten = fresh.born_ns == 0 && fresh.stamp.size == 0;
      // A new file that a rewrite at work holds is that rewrite's, made before it found this
      // leftover in its way, and empty until it has named its old content: it tells nothing of
      // the stopped one. (Taken for its, the databank standing at the path, which already holds
      // the leftover's lines, went behind them again as a newcomer.)
      if (unwritten) {
        try {
          unwritten = !held_new.contains(candidate) && fs.TryLock(candidate) != nullptr;
        } catch (const SystemError&) {
          unwritten = false;  // gone meanwhile
        }
      }
      const int64_t made = unwritten ? fresh.stamp.mtime_ns : fresh.born_ns;
      // Where the change time is only the last write's (sshfs: a rename leaves no trace in it),
      // the old content may have been last written before its new file was made: either way
      // round, within the age.
      const int64_t apart =
          change_is_write ? std::llabs(at.changed_ns - made) : at.changed_ns - made;
      if (made != 0 && apart >= 0 && apart < kStoppedNewFileAge) {
        stopped_at = std::max(stopped_at, made);
        told_by_new_file = told_by_new_file || unwritten;
      }
    }
    // Not written since its move: that change is the move itself.
    if (stopped_at != 0 && at.stamp.mtime_ns < at.changed_ns) stopped_at = at.changed_ns;
  }
  if (stopped_at == 0 && !proven) return false;
  // Then a file created at the path after the rewrite began is a newcomer: a program that takes
  // no lock appended while the rewrite had stopped. The content goes back, and the newcomer is
  // claimed as a late file, taken in behind it by the next rewrite (this one, when a rewrite
  // waits here).
  const platform::LateFiles late(fs, clock, path);
  // Another program that timed out on the same leftover may have put it back meanwhile, and a
  // rewrite may have moved the databank it put back under the swap name again: whatever stands
  // at the path is then the databank, and the file at the swap name a rewrite's at work.
  auto dealt_with = [&] { return !Unchanged(fs.Inspect(swap), at); };
  for (int tries = 0; tries < 20; ++tries) {
    if (dealt_with()) return true;
    const platform::EntryInfo standing = fs.Inspect(path);
    if (standing.kind == platform::EntryKind::kFile && standing.born_ns != 0 && stopped_at != 0 &&
        standing.born_ns < stopped_at) {
      return false;  // older than the rewrite: a databank of its own (or our new content)
    }
    if (standing.kind != platform::EntryKind::kNone &&
        standing.kind != platform::EntryKind::kFile) {
      return false;
    }
    // The leftover itself, under both names for a moment: another program puts it back by a link
    // and an unlink (bindfs, sshfs, NFS). Where files are numbered by name and the change time is
    // the last write's (sshfs), only its length and time tell it.
    if (standing.kind == platform::EntryKind::kFile &&
        SameFileNear(path, standing.stamp, at.stamp)) {
      return true;
    }
    if (standing.kind == platform::EntryKind::kFile && standing.born_ns == 0 && !proven &&
        !told_by_new_file) {
      return false;
    }
    if (standing.kind == platform::EntryKind::kFile) {
      const std::string claimed = late.NameFor(0);
      try {
        fs.Rename(path, claimed);
      } catch (const SystemError&) {
        continue;  // gone or replaced meanwhile: look again
      }
      // Put back just before the claim, what was claimed is the databank: it goes back, unless
      // a newcomer took the path at once (then it stays a late file and follows that one).
      if (dealt_with()) {
        try {
          fs.Rename(claimed, path);
        } catch (const SystemError&) {
        }
        return true;
      }
    }
    try {
      fs.Rename(swap, path);
    } catch (const SystemError& e) {
      if (e.kind() == SystemError::Kind::kTargetExists) continue;  // created again at once
      return false;
    }
    DropRecord(record);
    self.WriteDatabankLog("!!! Swap conflict [" + swap + "] TIMEOUT. File removed.");
    self.WriteDatabankLog("!!! Swap conflict [" + swap + "] databank [" + path +
                          "] put back from the leftover swap file; what another program wrote "
                          "there meanwhile follows it");
    return true;
  }
  return false;
}

bool internal::DatabankState::PutBack(const std::string& from, const std::string& path,
                                      const platform::FileStamp& expected) {
  try {
    fs.Rename(from, path);
    return true;
  } catch (const SystemError& e) {
    // Re-created meanwhile: it stays as it is.
    if (e.kind() != SystemError::Kind::kCrossDevice) return false;
  }
  std::unique_ptr<platform::InputFile> in = fs.OpenRead(from);
  // The very file that was inspected, not one put in its place since.
  const std::optional<platform::FileStamp> opened = in->Stamp();
  if (!opened || !platform::SameFile(*opened, expected)) {
    return false;
  }
  const std::string content = platform::ReadRest(*in);
  in.reset();
  if (!Install(path, content, false, nullptr, "", std::nullopt).installed) return false;
  fs.Remove(from);
  return true;
}

}  // namespace qen::databank
