// The readers' half of the swap protocol (databank/swap.cpp): what a program that reads or
// appends does while a rewrite has the databank moved aside. It waits for the rewrite (at most
// its 7 s) and never creates a databank in its place: a file made there would stand in front of
// the old content, or keep a leftover of it from coming back.
#include <string>

#include <qen/databank.h>
#include <qen/error.h>
#include "common/text.h"
#include "databank/internal/databank_state.h"
#include "databank/internal/lines.h"
#include "databank/internal/swap_protocol.h"

namespace qen::databank {

namespace {
// Between two looks at a rewrite that a reader waits for: a rewrite takes milliseconds.
constexpr double kRewritePoll = 0.002;
}  // namespace

using internal::Elapsed;
using internal::kGiveUpAfter;
using internal::kStaleAfter;
using internal::kSwapPoll;
using internal::Unchanged;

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
  const double began = start;
  platform::EntryInfo seen;
  for (;;) {
    if (fs.Stamp(path)) return true;
    if (Elapsed(began, clock.SecondsSinceMidnight()) > kGiveUpAfter) {
      // Rewrite after rewrite, or a swap file that looks new on every look (a network file
      // system): a databank created now could stand in front of the old content.
      throw SystemError("OpenRead", path,
                        "moved aside: a swap file keeps standing at [" + moved + "] for over " +
                            std::to_string(static_cast<int>(kGiveUpAfter)) + " s");
    }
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

int internal::DatabankState::AppendEntry(const std::string& name, const std::string& path,
                                         std::string_view lines, int64_t* written) {
  constexpr int kTries = 100;
  constexpr int kRefusals = 3;
  int refusals = 0;
  for (int attempt = 1;; ++attempt) {
    const std::optional<platform::FileStamp> seen = StampWaiting(name, path);
    if (!seen) return AppendLines(path, lines, written, true);  // really missing: created here
    std::unique_ptr<platform::RandomAccessFile> update;
    try {
      update = fs.OpenUpdate(path);
    } catch (const SystemError&) {
      // Moved aside again since the look: wait for that rewrite. The very same file refused
      // every time is one that may only be appended to (not read), and is appended to as such;
      // once is no proof (it may have been moved away and back meanwhile, and an append that
      // found it gone would create a new, empty databank in its place).
      const std::optional<platform::FileStamp> there = fs.Stamp(path);
      if (there && platform::SameFile(*there, *seen)) {
        if (++refusals >= kRefusals) return AppendLines(path, lines, written, true);
        clock.Sleep(0.02);
      }
      if (attempt >= kTries) throw;
      continue;
    }
    platform::FileStamp opened;
    try {
      opened = update->Stamp();
    } catch (const SystemError& e) {
      // Moved away through another mount since the opening (a shared folder): look again.
      if (e.kind() != SystemError::Kind::kNotFound || attempt >= kTries) throw;
      continue;
    }
    std::string bytes;
    bytes.reserve(lines.size() + 4);
    char last = '\n';
    if (opened.size > 0 && update->ReadAt(opened.size - 1, &last, 1) == 1 &&
        !internal::IsLineBreak(static_cast<unsigned char>(last))) {
      bytes += text::kCrLf;
    }
    bytes += lines;
    bytes += text::kCrLf;
    update->Append(bytes);
    // Deleted meanwhile by a rewrite of a program that takes no lock: what it copied, it
    // copied before this write (the path names its new file by now). Written again.
    if (update->Deleted() && attempt < kTries) continue;
    if (FullDurability()) update->Flush();
    if (written != nullptr) *written = static_cast<int64_t>(bytes.size());
    return update->serial();
  }
}

std::unique_ptr<platform::InputFile> internal::DatabankState::OpenReadIfPresent(
    const std::string& name, const std::string& path) {
  // Each failed opening is looked at again: other programs' rewrites may move the databank
  // aside and back any number of times in between. The very same file that cannot be opened
  // is a failure.
  constexpr int kTries = 100;
  std::optional<platform::FileStamp> failed_on;  // the file found there after the last failure
  for (int attempt = 1;; ++attempt) {
    try {
      return fs.OpenRead(path);
    } catch (const SystemError&) {
      const std::optional<platform::FileStamp> there = fs.Stamp(path);
      if (attempt >= kTries || (there && failed_on && platform::SameFile(*there, *failed_on))) {
        throw;
      }
      failed_on = there;
      if (!there && !WaitWhileMovedAside(name, path)) return nullptr;
    }
  }
}

}  // namespace qen::databank
