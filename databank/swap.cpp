// Swap files: the name that guards a databank's whole-file rewrite, the wait for another
// writer's swap file, what becomes of one left behind, and the rewrite itself.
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
//                                                        (TakeBackFromNewcomer)
// recorded     as above, and R = S.                      as above; R beside N says "not in
//                                                        place" and goes when S is put back
// written      N holds the new content, flushed.         as above
// in place     W renamed N -> P, flushed the folder; a   P new; S a leftover whose R (N gone)
//              newcomer at P was first claimed as a      says "in place": S is moved aside,
//              late file and its lines taken into N.     never put back; its late lines come
//                                                        in through R
// taking in    W appends (flushed) what arrived late in  R and L say how much of them went in:
//              S, claimed files and L; removes S and R,  a later rewrite takes in the rest
//              or keeps them while still written.
// released     P; S free. W drops its locks.             nothing to do
//
// Locks tell work from a leftover, never keep anyone out: W's work lock on the old content lasts
// from before the move to the end; a program dealing with a leftover holds it shared meanwhile,
// so that no rewrite takes it up. Only a rename decides between programs that race: whoever
// renames first owns the file, and renames never replace.
#include <cmath>
#include <random>
#include <string>

#include <qen/databank.h>
#include <qen/error.h>
#include "databank/internal/databank_state.h"
#include "databank/internal/lines.h"
#include "platform/durability.h"
#include "platform/late_writes.h"
#include "platform/line_reader.h"
#include "platform/text.h"

namespace qen::databank {

namespace {

// Pause between two checks for the swap file: short against the 1 s and 7 s thresholds, long
// enough that a wait does not keep a processor busy.
constexpr double kSwapPoll = 0.02;
// How long before its move a rewrite makes its new file, at most (it makes it just before).
constexpr int64_t kStoppedNewFileAge = 10'000'000'000;
// Between two looks at a rewrite that a reader waits for: a rewrite takes milliseconds.
constexpr double kRewritePoll = 0.002;
constexpr double kNoticeInterval = 1.0;
constexpr double kStaleAfter = 7.0;
// How often a rewrite takes a new swap name after losing the race for it.
constexpr int kMaxSwapRaces = 100;
// How often a rewrite waits its turn on a databank that another rewrite holds (about 7 s).
constexpr int kMaxHeldTurns = 350;
// How often a rename that fails for another reason is tried again.
constexpr int kHeldTries = 3;
// How often the new content is offered again to a path that other programs keep re-creating
// (each try is two renames, back to back), before it goes behind what stands there.
constexpr int kMaxInstallTries = 100;
// How long a rewrite waits for programs that still write into the file it moved aside (a plain
// append holds its file for microseconds); one that holds it longer leaves a late file.
constexpr double kLateWritersWait = 0.5;

// Seconds from then to now on the seconds-since-midnight timer. A reading that went back by
// more than half a day passed midnight.
double Elapsed(double then, double now) {
  double d = now - then;
  if (d < -43200.0) d += 86400.0;
  return d;
}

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

std::string LastName(const std::string& path) {
  const size_t slash = path.rfind('\\');
  return slash == std::string::npos ? path : path.substr(slash + 1);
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
// name (even the same file again, once it went back into its databank) is a new one.
bool Unchanged(const platform::EntryInfo& a, const platform::EntryInfo& b) {
  return a.kind == b.kind && platform::SameFile(a.stamp, b.stamp) && a.changed_ns == b.changed_ns;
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

internal::DatabankState::Transform internal::DatabankState::KeepLines(
    std::function<bool(std::string_view)> keep, std::string new_line) {
  return [keep = std::move(keep), new_line = std::move(new_line)](std::string_view old) {
    std::string result;
    result.reserve(old.size() + new_line.size() + 2);
    const char* p = old.data();
    const char* end = p + old.size();
    // Kept lines that already end in CR LF go out as they stand, a run of them in one append.
    const char* run = p;
    while (p < end) {
      const char* brk = platform::FindLineBreak(p, end);
      const std::string_view line(p, static_cast<size_t>(brk - p));
      const char* next = platform::AfterLineBreak(brk, end);
      const bool kept = keep(line);
      if (!kept || next - brk != 2) {
        result.append(run, static_cast<size_t>(p - run));
        if (kept) {
          result += line;
          result += text::kCrLf;
        }
        run = next;
      }
      p = next;
    }
    result.append(run, static_cast<size_t>(end - run));
    if (!new_line.empty()) {
      result += new_line;
      result += text::kCrLf;
    }
    return result;
  };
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

std::string internal::DatabankState::SwapPath(const std::string& name) {
  const std::string path = self.ResolveDatabankPath(name);
  std::string file_name;
  if (!path.empty() && !internal::EndsWithBackslash(path)) {
    if (auto info = fs.Stat(path)) file_name = info->stored_name;
  }
  return SwapPathWith(name, path, file_name);
}

std::string internal::DatabankState::MovedSwapPath(const std::string& name,
                                                   const std::string& path) {
  return SwapPathWith(name, path, LastName(path));
}

internal::DatabankState::Presence internal::DatabankState::LookAt(const std::string& path,
                                                                  const std::string& moved) {
  for (int look = 0;; ++look) {
    if (fs.Stamp(path)) return Presence::kThere;
    // Only a file (or link) there can be a rewrite in progress; a folder never is.
    const platform::EntryKind kind = fs.Inspect(moved).kind;
    if (kind == platform::EntryKind::kFile || kind == platform::EntryKind::kLink) {
      return Presence::kMovedAside;
    }
    if (look == 1) return fs.Stamp(path) ? Presence::kThere : Presence::kAbsent;
  }
}

bool internal::DatabankState::WaitWhileMovedAside(const std::string& name,
                                                  const std::string& path) {
  if (path.empty() || internal::EndsWithBackslash(path)) return false;
  const std::string moved = MovedSwapPath(name, path);
  if (const Presence first = LookAt(path, moved); first != Presence::kMovedAside) {
    return first == Presence::kThere;
  }
  double start = clock.SecondsSinceMidnight();
  platform::EntryInfo seen;
  for (;;) {
    if (fs.Stamp(path)) return true;
    const platform::EntryInfo at = fs.Inspect(moved);
    if (at.kind != platform::EntryKind::kFile && at.kind != platform::EntryKind::kLink) {
      // That rewrite ended; the next one may already have begun.
      const Presence now = LookAt(path, moved);
      if (now == Presence::kMovedAside) continue;
      return now == Presence::kThere;
    }
    if (!Unchanged(at, seen)) {
      seen = at;  // another rewrite's swap file: its own 7 s
      start = clock.SecondsSinceMidnight();
    }
    if (Elapsed(start, clock.SecondsSinceMidnight()) > kStaleAfter) {
      // Its writer stopped: whoever times out first puts the databank back (or sets the
      // leftover aside), so that readers and writers alike go on with the whole old content.
      // Then look again: a swap file that changed meanwhile (or that another program is
      // dealing with) is no reason to take the databank for missing.
      if (!fs.Stamp(path)) {
        try {
          // A rewrite still at work after the 7 s: a reader waits no longer.
          if (!ClearLeftover(name, moved, at)) return fs.Stamp(path).has_value();
        } catch (const SystemError&) {
          // Not ours to deal with (another user's file, a link): the databank is missing. Our
          // own old content that could not be dealt with is a failure: a databank created now
          // would stand in front of it for good.
          if (at.kind == platform::EntryKind::kFile && at.owned) throw;
          return fs.Stamp(path).has_value();
        }
      }
      seen = platform::EntryInfo{};
      continue;
    }
    clock.Sleep(kSwapPoll);
  }
}

bool internal::DatabankState::WaitForRewriteAtWork(const std::string& name,
                                                   const std::string& path) {
  if (path.empty() || internal::EndsWithBackslash(path)) return false;
  const std::string moved = MovedSwapPath(name, path);
  const platform::EntryInfo first = fs.Inspect(moved);
  if (first.kind != platform::EntryKind::kFile) return false;
  // At work: the very file that stood there, held by its rewrite (a leftover is not waited for).
  auto at_work = [&] {
    try {
      std::unique_ptr<platform::InputFile> probe = fs.OpenRead(moved);
      const std::optional<platform::FileStamp> opened = probe->Stamp();
      return opened && platform::SameFile(*opened, first.stamp) &&
             probe->TryLockShared() == nullptr;
    } catch (const SystemError&) {
      return false;  // gone
    }
  };
  const double start = clock.SecondsSinceMidnight();
  if (!at_work()) {
    // A leftover of ours whose rewrite stopped: what stands at the path may be a newcomer that
    // a program taking no lock created meanwhile. Waited for like a databank that is missing,
    // then dealt with (put back in front of the newcomer, when that is what it is).
    if (!first.owned) return false;
    while (Elapsed(start, clock.SecondsSinceMidnight()) <= kStaleAfter) {
      if (!Unchanged(fs.Inspect(moved), first)) return true;
      clock.Sleep(kSwapPoll);
    }
    try {
      ClearLeftover(name, moved, first);
    } catch (const SystemError&) {
      // Not ours to deal with: read what stands.
    }
    return true;
  }
  while (Elapsed(start, clock.SecondsSinceMidnight()) <= kStaleAfter && at_work()) {
    clock.Sleep(kRewritePoll);
  }
  return true;
}

std::optional<platform::FileStamp> internal::DatabankState::StampWaiting(const std::string& name,
                                                                         const std::string& path) {
  std::optional<platform::FileStamp> stamp = fs.Stamp(path);
  // Back, and moved aside again by the next rewrite before it could be looked at: wait again.
  for (int tries = 0; !stamp && tries < 20 && WaitWhileMovedAside(name, path); ++tries) {
    stamp = fs.Stamp(path);
  }
  return stamp;
}

void internal::DatabankState::WaitForSwap(const std::string& name, const std::string& swap) {
  bool found = false;
  double wait_start = 0;
  platform::EntryInfo seen;
  bool noticed = false;
  double last_notice = 0;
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
    if (!noticed || std::fabs(Elapsed(last_notice, now)) > kNoticeInterval) {
      Log("!!! Swap conflict [" + swap + "] Waiting...");
      noticed = true;
      last_notice = std::nearbyint(now);
    }
    if (Elapsed(wait_start, now) > kStaleAfter) {
      // Dealt with, or a rewrite still at work (a writer waits for it): a swap file that
      // stands afterwards gets a wait of its own.
      ClearLeftover(name, swap, at);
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
          platform::SameFile(back.stamp, at.stamp)) {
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
  int refusals = 0;
  for (int n = 1;; ++n) {
    leftover = n == 1 ? base : base + "-" + std::to_string(n);
    try {
      fs.Rename(swap, leftover);
      break;
    } catch (const SystemError& e) {
      // Claimed by another program (and perhaps taken again by a new rewrite): not ours to
      // deal with any more.
      const platform::EntryInfo now = fs.Inspect(swap);
      if (!Unchanged(now, at)) return true;
      if (e.kind() == SystemError::Kind::kTargetExists && n < 100) continue;
      // Refused while the same file stays: a few more tries before calling it stuck, since a
      // file moved away and back within the clock's resolution looks unchanged.
      if (++refusals < 4) {
        clock.Sleep(kSwapPoll);
        --n;
        continue;
      }
      blocked("the leftover swap file cannot be moved aside (" + e.reason() + "); left alone");
    }
  }
  const platform::EntryInfo claimed = fs.Inspect(leftover);
  if (!platform::SameFile(claimed.stamp, at.stamp) && give_back(leftover)) return true;
  self.WriteDatabankLog("!!! Swap conflict [" + swap + "] TIMEOUT. File removed.");

  // The swap folder on another file system than the databank: the copy goes back. (On the
  // same file system a databank that went missing only after the first look is being
  // rewritten by another program: the leftover stays out of it.)
  if (cross_device && claimed.kind == platform::EntryKind::kFile && claimed.owned &&
      databank_path && !fs.Exists(path) && PutBack(leftover, path, claimed.stamp)) {
    self.WriteDatabankLog("!!! Swap conflict [" + swap + "] databank [" + path +
                          "] was missing: put back from the leftover swap file");
    return true;
  }
  self.WriteDatabankLog("!!! Swap conflict [" + swap + "] " + KindWord(claimed.kind) +
                        " left behind, moved aside to [" + leftover + "]");
  return true;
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
  if (!record.empty()) {
    const platform::EntryInfo fresh =
        fs.Inspect(path + ".new-" + platform::LateFiles::TokenOf(record));
    stopped_at = fresh.born_ns;
  } else {
    // Stopped before it named its old content: the leftover is this databank's only when its
    // new file, made just before the move, is still beside the databank. (A swap name is shared
    // by databanks of the same folder and file name.) The leftover's last change is its move,
    // or a write of a program that had it open from before the move: not long after its new
    // file was made, unless that program held on for long. Of several such files the newest is
    // the stopped rewrite's.
    for (const std::string& listed : fs.ListNames(folder, name + ".new-")) {
      const platform::EntryInfo fresh = fs.Inspect(folder + "\\" + listed);
      if (fresh.kind == platform::EntryKind::kFile && fresh.born_ns != 0 &&
          fresh.born_ns <= at.changed_ns && at.changed_ns - fresh.born_ns < kStoppedNewFileAge) {
        stopped_at = std::max(stopped_at, fresh.born_ns);
      }
    }
    // Not written since its move: that change is the move itself.
    if (stopped_at != 0 && at.stamp.mtime_ns < at.changed_ns) stopped_at = at.changed_ns;
  }
  if (stopped_at == 0) return false;
  // Then a file created at the path after the rewrite began is a newcomer: a program that takes
  // no lock appended while the rewrite had stopped. The content goes back, and the newcomer is
  // claimed as a late file, taken in behind it by the next rewrite (this one, when a rewrite
  // waits here).
  const platform::LateFiles late(fs, clock, path);
  for (int tries = 0; tries < 20; ++tries) {
    const platform::EntryInfo standing = fs.Inspect(path);
    if (standing.kind == platform::EntryKind::kFile && standing.born_ns != 0 &&
        standing.born_ns < stopped_at) {
      return false;  // older than the rewrite: a databank of its own (or our new content)
    }
    if (standing.kind != platform::EntryKind::kNone &&
        standing.kind != platform::EntryKind::kFile) {
      return false;
    }
    if (standing.kind == platform::EntryKind::kFile && standing.born_ns == 0) return false;
    if (standing.kind == platform::EntryKind::kFile) {
      try {
        fs.Rename(path, late.NameFor(0));
      } catch (const SystemError&) {
        continue;  // gone or replaced meanwhile: look again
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

std::string Databank::AllocateSwap(const std::string& name) {
  State& s = *state_;
  const std::string swap = s.SwapPath(name);
  s.WaitForSwap(name, swap);
  s.Log("Database [" + name + "] ==>> allocated swap [" + swap + "]");
  return swap;
}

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
  for (;;) {
    name = NewNameBeside(path, "new");
    std::unique_ptr<platform::OutputFile> out = fs.CreateNew(name);
    if (!out) continue;
    // Held before anything is written into it: one that a sweep took for a stopped rewrite's in
    // the moment between (and removes) is given up for another.
    std::unique_ptr<platform::FileLock> lock;
    try {
      lock = fs.TryLock(name);
    } catch (const SystemError&) {
      if (fs.Inspect(name).kind == platform::EntryKind::kNone) continue;  // swept
      lock = std::make_unique<platform::FileLock>();  // no locks here: nothing is swept either
    }
    if (!lock) continue;
    held_new[name] = std::move(lock);
    return out;
  }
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
    if (at.kind != platform::EntryKind::kFile || !at.owned) continue;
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
    std::optional<platform::FileStamp> own_old) {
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
    if (own_old && claimed_stamp && platform::SameFile(*claimed_stamp, *own_old)) {
      // Our own old content, put back by a program that took this rewrite for broken off.
      result.old_moved_to = claimed;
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
  // Only a writer known to be at work makes the last line one still being written.
  if (writers != platform::Writers::kSome || content.empty() ||
      internal::IsLineBreak(static_cast<unsigned char>(content.back()))) {
    return static_cast<int64_t>(content.size());
  }
  // Still being written: the line is taken in with the late writes once it is whole.
  size_t whole = content.size();
  while (whole > 0 && !internal::IsLineBreak(static_cast<unsigned char>(content[whole - 1]))) {
    --whole;
  }
  return static_cast<int64_t>(whole);
}

void internal::DatabankState::TakeInLines(const std::string& path, std::string_view bytes) {
  const std::string lines = CrLfLines(bytes);
  if (lines.empty()) return;
  // On the disk before the file they come from goes.
  std::unique_ptr<platform::OutputFile> out = fs.OpenAppend(path);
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
  if (!late.bytes.empty()) TakeInLines(path, late.bytes);
  // The record says what is taken now before the swap file goes, and goes only after it: while
  // the swap file stands, the record says that the new content is in place. Once the swap file
  // is gone, the next rewrite may sweep the record before this one removes it; by its name it
  // then takes in nothing twice.
  std::string record_now = record;
  if (!record.empty() && now_taken != taken) record_now = late_files.Keep(record, now_taken);
  // Ours to remove or keep unless a program that took it for a leftover dealt with it.
  const platform::EntryInfo left = fs.Inspect(moved);
  if (left.kind == platform::EntryKind::kFile && platform::SameFile(left.stamp, *opened)) {
    if (late.done || !record.empty()) {
      fs.Remove(moved);
    } else {
      late_files.Keep(moved, now_taken);
    }
  }
  if (!record.empty() && late.done) late_files.Remove(record_now);
}

internal::DatabankState::Rewrite internal::DatabankState::RewriteThroughSwap(
    const std::string& name, const std::string& path, std::string& swap,
    const Transform& transform) {
  int held_tries = 0;
  int held_turns = 0;
  int open_tries = 0;
  std::string fresh;  // the new file beside the databank, open as out
  std::unique_ptr<platform::OutputFile> out;
  auto discard_fresh = [&] {
    if (!out) return;
    out.reset();
    // The lock first: on Windows a file is not removed while it is held open.
    ReleaseNew(fresh);
    try {
      fs.Remove(fresh);
    } catch (const SystemError&) {
      // Left beside the databank under a name that says what it is.
    }
  };
  std::unique_ptr<platform::InputFile> in;
  // Held on the old content from before it moves until the rewrite ends: says to programs that
  // wait on the swap file that this rewrite is still at work.
  std::unique_ptr<platform::FileLock> at_work;
  std::string beside;  // the databank's place while the swap file lies on another file system
  std::string old_content = std::move(old_content_buffer);
  struct GiveBack {
    std::string& from;
    std::string& to;
    ~GiveBack() { to = std::move(from); }
  } keep_buffer{old_content, old_content_buffer};
  for (int race = 0;; ++race) {
    in.reset();
    at_work.reset();
    discard_fresh();
    if (race > kMaxSwapRaces) throw SystemError("Rename", path, "swap file name kept being taken");
    if (!fs.Exists(path)) {
      // Missing for a moment while another writer has moved it aside: that writer's swap file
      // carries the file's name. Wait for it rather than take the databank for absent.
      const std::string moved = MovedSwapPath(name, path);
      switch (LookAt(path, moved)) {
        case Presence::kThere:
          continue;
        case Presence::kMovedAside:
          WaitForSwap(name, moved);
          continue;
        case Presence::kAbsent:
          // A folder at the swap name is waited for (and named by the failure).
          if (fs.Inspect(moved).kind != platform::EntryKind::kNone) {
            WaitForSwap(name, moved);
            continue;
          }
          return {};
      }
    }
    // The name allocated while the file was missing lacks the file's name; the move goes to
    // the name every writer computes while the file exists. A file gone again since the look
    // (another rewrite at work) is looked at again: the name computed now would lack the
    // file's name, and the databank moved under it would be hidden from every program that
    // looks for its swap file, which would then take the databank for absent.
    const std::optional<platform::FileInfo> present = fs.Stat(path);
    if (!present) continue;
    if (SwapPathWith(name, path, present->stored_name) != swap) {
      swap = self.AllocateSwap(name);
      continue;
    }
    // The new file first, then the databank, both before anything moves: a databank that this
    // program may not read or replace stays in place.
    out = CreateBeside(path, fresh);
    const std::optional<platform::FileStamp> before = fs.Stamp(path);
    try {
      in = fs.OpenRead(path);
    } catch (const SystemError&) {
      // Gone (or replaced) between the look and the opening: look again. The very same file
      // that cannot be opened is a failure.
      const std::optional<platform::FileStamp> after = fs.Stamp(path);
      if (!before || !after || !platform::SameFile(*before, *after) || ++open_tries <= kHeldTries) {
        continue;
      }
      discard_fresh();
      throw;
    }
    try {
      at_work = fs.TryLock(path);
      if (!at_work) {
        // Held by another rewrite about to move it, or by a program that put it back as a
        // leftover a moment ago: a turn to wait, not a race lost (but not for ever).
        if (++held_turns > kMaxHeldTurns) {
          discard_fresh();
          throw SystemError("Rename", path, "held by another program's rewrite");
        }
        --race;
        clock.Sleep(kSwapPoll);
        continue;
      }
    } catch (const SystemError&) {
      // Not to be opened for writing (or gone): rewritten unguarded; the move below tells.
    }
    try {
      fs.Rename(path, swap);
      break;
    } catch (const SystemError& e) {
      if (e.kind() == SystemError::Kind::kCrossDevice) {
        std::unique_ptr<platform::OutputFile> copy = fs.CreateNew(swap);
        if (copy) {
          // The copy under the swap name carries the whole old content before the databank
          // leaves its place (so a writer stopped from here on leaves it recoverable).
          try {
            platform::ReadRest(*in, old_content);
            copy->Write(old_content);
            beside = NewNameBeside(path, "old");
            fs.Rename(path, beside);
          } catch (...) {
            copy.reset();
            if (fs.Exists(path)) fs.Remove(swap);
            discard_fresh();
            throw;
          }
          // Replaced by another writer's rewrite before the copy: start again.
          std::unique_ptr<platform::InputFile> again = fs.OpenRead(beside);
          const auto opened = in->Stamp();
          const auto now_there = again->Stamp();
          if (!opened || !now_there || !platform::SameFile(*opened, *now_there)) {
            again.reset();
            copy.reset();
            fs.Rename(beside, path);
            beside.clear();
            fs.Remove(swap);
            swap = self.AllocateSwap(name);
            continue;
          }
          // Appended to between the copy and the move: the copy gets the rest too.
          std::string now = platform::ReadRest(*again);
          if (now.size() > old_content.size() &&
              now.compare(0, old_content.size(), old_content) == 0) {
            copy->Write(std::string_view(now).substr(old_content.size()));
          }
          old_content = std::move(now);
          break;
        }
      } else if (e.kind() != SystemError::Kind::kTargetExists && fs.Exists(path)) {
        // Held by another program (the databank is unchanged), or moved aside and created anew
        // by another writer between the two steps: a few more tries tell which.
        in.reset();
        if (++held_tries > kHeldTries) {
          discard_fresh();
          throw;
        }
        clock.Sleep(kSwapPoll);
        continue;
      }
      // Another writer took the swap name (or the databank) first: wait for it again, holding
      // nothing (the file held may be the one moved under the swap name, which this program
      // would then wait for itself; on Windows its removal would wait for this program).
      in.reset();
      at_work.reset();
      swap = self.AllocateSwap(name);
    }
  }

  if (beside.empty()) {
    // The file opened before the move may have been replaced meanwhile by another writer's
    // rewrite: what was moved is what counts.
    const std::optional<platform::FileStamp> opened = in->Stamp();
    const std::optional<platform::FileStamp> moved = fs.Stamp(swap);
    if (!opened || !moved || !platform::SameFile(*opened, *moved)) {
      in.reset();
      try {
        in = fs.OpenRead(swap);
      } catch (...) {
        discard_fresh();
        try {
          fs.Rename(swap, path);
        } catch (const SystemError&) {
          // Stays whole under the swap name for the next rewrite.
        }
        throw;
      }
    }
  }

  // The identity of the old content that this rewrite moved aside (the file it reads),
  // whatever other programs do with its name meanwhile.
  const std::optional<platform::FileStamp> moved_identity = in->Stamp();

  Rewrite result;
  result.done = true;
  result.databank_serial = out->serial();
  result.swap_serial = in->serial();
  const std::string& old_place = beside.empty() ? swap : beside;
  Installed installed;
  std::string record;     // the old content's name as a late file too
  int64_t old_taken = 0;  // the bytes of the old content that the new content is made from
  try {
    // Whatever reached the databank until it was moved is in the file that was opened.
    if (beside.empty()) {
      platform::ReadRest(*in, old_content);
      old_taken = SettleLastLine(*in, old_content, at_work);
    } else {
      old_taken = static_cast<int64_t>(old_content.size());
    }
    in.reset();
    record = RecordOld(path, old_place, old_taken, fresh);
    installed = Install(
        path, transform(std::string_view(old_content).substr(0, static_cast<size_t>(old_taken))),
        true, std::move(out), fresh, beside.empty() ? moved_identity : std::nullopt);
  } catch (...) {
    in.reset();
    // The new content is not in place: the old content, wherever it ends up, is no late file.
    DropRecord(record);
    if (out) {
      out.reset();
      ReleaseNew(fresh);
      try {
        fs.Remove(fresh);
      } catch (const SystemError&) {
      }
    }
    // The old content goes back in its place; when even that fails, it stays whole under the
    // swap name, where the next rewrite of the databank finds it.
    try {
      try {
        fs.Rename(old_place, path);
      } catch (const SystemError& e) {
        if (e.kind() != SystemError::Kind::kTargetExists) throw;
        // Created anew meanwhile: the old content goes in, and what the other program wrote
        // (and what arrived late in the old file) behind it.
        const Installed back = Install(path, old_content, true, nullptr, "", std::nullopt);
        at_work.reset();
        for (const Installed::Claimed& claimed : back.claimed) {
          TakeInMoved(path, claimed.path, std::nullopt, claimed.taken);
        }
        TakeInMoved(path, old_place, moved_identity, static_cast<int64_t>(old_content.size()));
      }
      if (!beside.empty()) fs.Remove(swap);
    } catch (...) {
    }
    throw;
  }
  const std::string& old_now = installed.old_moved_to.empty() ? old_place : installed.old_moved_to;
  // Our own lock opens the old file for writing: it would count among its writers.
  at_work.reset();
  TakeInLateWrites(path, installed, old_now, moved_identity, old_taken, record);
  if (!beside.empty()) {
    // The copy under the swap name, unless a program that took it for a leftover dealt with it.
    if (fs.Inspect(swap).kind == platform::EntryKind::kFile) fs.Remove(swap);
  }
  if (installed.unflushed) throw *installed.unflushed;
  SweepStoppedNewFiles(name, path);
  return result;
}

void internal::DatabankState::TakeInLateWrites(
    const std::string& path, const Installed& installed, const std::string& old_now,
    const std::optional<platform::FileStamp>& old_identity, int64_t old_taken,
    const std::string& record) {
  // Files that other programs created at the path meanwhile, then the late files that earlier
  // rewrites left, and the old content last: while it stands under the swap name, no other
  // rewrite of ours takes in the same late lines.
  for (const Installed::Claimed& claimed : installed.claimed) {
    TakeInMoved(path, claimed.path, std::nullopt, claimed.taken);
  }
  const std::optional<platform::FileStamp> now = fs.Stamp(path);
  platform::LateFiles(fs, clock, path)
      .Sweep(
          now ? now->mtime_ns : 0, [&](std::string_view bytes) { TakeInLines(path, bytes); },
          platform::WholeLines, record);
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
    if (entry.kind == platform::EntryKind::kFile && platform::SameFile(entry.stamp, at.stamp)) {
      *installed = !fs.Exists(path + ".new-" + platform::LateFiles::TokenOf(record));
      return record;
    }
  }
  *installed = false;
  return "";
}

}  // namespace qen::databank
