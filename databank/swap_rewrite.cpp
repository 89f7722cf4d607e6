// The writers' half of the swap protocol (its states: databank/swap.cpp): a whole-file rewrite of
// a databank, one attempt at a time, in named phases over the attempt's own state.
//
//   Allocate      the swap name, once nothing (or a leftover dealt with) stands there
//   HoldOld       the new file made beside the databank, the databank opened and locked
//   MoveOldAside  the databank renamed to the swap name (or copied there across file systems)
//   FollowMoved   the file under the swap name is the one read, whatever was opened before
//   ReadOld       the old content read, a last line still being written left for later
//   PutNewInPlace the old content recorded as a late file, the new content written and renamed
//                 into the databank's place
//   Release       what arrived late taken in, the locks dropped, stopped rewrites' files swept
//
// A phase that loses a race to another program says so (Step); TakeOldAside starts the
// attempt again, a bounded number of times. A failure after the move puts the old content back
// (PutOldBack).
#include <string>

#include <qen/databank.h>
#include <qen/error.h>
#include "common/text.h"
#include "databank/internal/databank_state.h"
#include "databank/internal/lines.h"
#include "databank/internal/swap_protocol.h"
#include "platform/late_writes.h"
#include "platform/line_reader.h"

namespace qen::databank {

namespace {

using internal::DatabankState;

// How often a rewrite takes a new swap name after losing the race for it.
constexpr int kMaxSwapRaces = 100;
// How often a rewrite waits its turn on a databank that another rewrite holds (about 7 s).
constexpr int kMaxHeldTurns = 350;
// How often a rename or an opening that fails for another reason is tried again.
constexpr int kHeldTries = 3;

class SwapRewrite {
 public:
  SwapRewrite(DatabankState& s, const std::string& name, const std::string& path,
              const DatabankState::Transform& transform)
      : s_(s),
        fs_(s.fs),
        name_(name),
        path_(path),
        transform_(transform),
        old_content_(std::move(s.old_content_buffer)) {}

  // Whatever ends the attempt, a new file that is not in place goes, and the old content's
  // buffer is kept for the next rewrite.
  ~SwapRewrite() {
    DiscardNew();
    s_.old_content_buffer = std::move(old_content_);
  }

  SwapRewrite(const SwapRewrite&) = delete;
  SwapRewrite& operator=(const SwapRewrite&) = delete;

  DatabankState::Rewrite Run() {
    s_.TellIfSwapUnseen(path_);
    Allocate();
    if (!TakeOldAside()) return {};
    FollowMoved();
    DatabankState::Rewrite result;
    result.done = true;
    result.databank_serial = out_->serial();
    result.swap_serial = in_->serial();
    try {
      ReadOld();
      PutNewInPlace();
    } catch (...) {
      PutOldBack();
      throw;
    }
    Release();
    return result;
  }

 private:
  // How a phase before the move ended.
  enum class Step {
    kDone,    // on to the next phase
    kAgain,   // a race lost to another program: start the attempt again
    kTurn,    // another rewrite holds the databank: wait for it (no race lost)
    kAbsent,  // no databank: nothing to rewrite
  };

  // The look at the databank that names the swap file serves the attempt's first look too: what
  // changes in between (a rewrite that this one waited for) the later steps see.
  void Allocate() { swap_ = s_.AllocateSwapSeeing(name_, &seen_); }

  // HoldOld and MoveOldAside until the old content lies under the swap name (true), or there
  // is no databank (false).
  bool TakeOldAside() {
    int races = 0;
    for (;;) {
      DropHolds();
      if (races > kMaxSwapRaces) {
        throw SystemError("Rename", path_, "swap file name kept being taken");
      }
      Step step = HoldOld();
      if (step == Step::kDone) step = MoveOldAside();
      switch (step) {
        case Step::kDone:
          return true;
        case Step::kAbsent:
          return false;
        case Step::kTurn:
          break;
        case Step::kAgain:
          ++races;
          break;
      }
    }
  }

  // The new file first, then the databank, both before anything moves: a databank that this
  // program may not read or replace stays in place.
  Step HoldOld() {
    // One look tells presence, stored name and identity alike (a folder there is no databank
    // either, but it is not absent).
    const std::optional<platform::FileInfo> present = seen_ ? std::move(seen_) : fs_.Stat(path_);
    seen_.reset();
    if (!present && !fs_.Exists(path_)) {
      // Missing for a moment while another writer has moved it aside: that writer's swap file
      // carries the file's name. Wait for it rather than take the databank for absent.
      const std::string moved = s_.MovedSwapPath(name_, path_);
      switch (s_.LookAt(path_, moved)) {
        case DatabankState::Presence::kThere:
          return Step::kAgain;
        case DatabankState::Presence::kMovedAside:
          s_.WaitForSwap(name_, moved);
          return Step::kAgain;
        case DatabankState::Presence::kAbsent:
          // A folder at the swap name is waited for (and named by the failure).
          if (fs_.Inspect(moved).kind == platform::EntryKind::kNone) return Step::kAbsent;
          s_.WaitForSwap(name_, moved);
          return Step::kAgain;
      }
    }
    // The name allocated while the file was missing lacks the file's name; the move goes to
    // the name every writer computes while the file exists. A file gone again since the look
    // (another rewrite at work) is looked at again: the name computed now would lack the
    // file's name, and the databank moved under it would be hidden from every program that
    // looks for its swap file, which would then take the databank for absent.
    if (!present) return Step::kAgain;
    if (s_.SwapPathWith(name_, path_, present->stored_name) != swap_) {
      Allocate();
      return Step::kAgain;
    }
    out_ = s_.CreateBeside(path_, fresh_);
    try {
      in_ = fs_.OpenRead(path_);
    } catch (const SystemError&) {
      // Gone (or replaced) between the look and the opening: look again. The very same file
      // that cannot be opened is a failure.
      const std::optional<platform::FileStamp> after = fs_.Stamp(path_);
      if (!after || !platform::SameFile(present->stamp, *after) || ++open_tries_ <= kHeldTries) {
        return Step::kAgain;
      }
      throw;
    }
    try {
      at_work_ = fs_.TryLock(path_);
    } catch (const SystemError&) {
      // Not to be opened for writing (or gone): rewritten unguarded; the move tells.
      return Step::kDone;
    }
    if (at_work_) return Step::kDone;
    // Held by another rewrite about to move it, or by a program that put it back as a leftover
    // a moment ago: a turn to wait, not a race lost (but not for ever).
    if (++held_turns_ > kMaxHeldTurns) {
      throw SystemError("Rename", path_, "held by another program's rewrite");
    }
    s_.clock.Sleep(internal::kSwapPoll);
    return Step::kTurn;
  }

  Step MoveOldAside() {
    try {
      fs_.Rename(path_, swap_);
      return Step::kDone;
    } catch (const SystemError& e) {
      if (e.kind() == SystemError::Kind::kCrossDevice) {
        if (std::unique_ptr<platform::OutputFile> copy = fs_.CreateNew(swap_)) {
          return CopyAcross(std::move(copy));
        }
      } else if (e.kind() != SystemError::Kind::kTargetExists && fs_.Exists(path_)) {
        // Held by another program (the databank is unchanged), or moved aside and created anew
        // by another writer between the two steps: a few more tries tell which.
        in_.reset();
        if (++held_tries_ > kHeldTries) throw;
        s_.clock.Sleep(internal::kSwapPoll);
        return Step::kAgain;
      }
    }
    // Another writer took the swap name (or the databank) first: wait for it again, holding
    // nothing (the file held may be the one moved under the swap name, which this program
    // would then wait for itself; on Windows its removal would wait for this program).
    in_.reset();
    at_work_.reset();
    Allocate();
    return Step::kAgain;
  }

  // The swap folder lies on another file system: the copy under the swap name carries the
  // whole old content before the databank leaves its place (so a writer stopped from here on
  // leaves it recoverable), and the databank moves to a name beside it.
  // (Closed before any removal: Windows removes no file held open.)
  Step CopyAcross(std::unique_ptr<platform::OutputFile> copy) {
    try {
      platform::ReadRest(*in_, old_content_);
      copy->Write(old_content_);
      beside_ = s_.NewNameBeside(path_, "old");
      fs_.Rename(path_, beside_);
    } catch (...) {
      copy.reset();
      if (fs_.Exists(path_)) fs_.Remove(swap_);
      throw;
    }
    // Replaced by another writer's rewrite before the copy: start again.
    std::unique_ptr<platform::InputFile> again = fs_.OpenRead(beside_);
    const std::optional<platform::FileStamp> opened = in_->Stamp();
    const std::optional<platform::FileStamp> now_there = again->Stamp();
    if (!opened || !now_there || !platform::SameFile(*opened, *now_there)) {
      again.reset();
      copy.reset();
      fs_.Rename(beside_, path_);
      beside_.clear();
      fs_.Remove(swap_);
      Allocate();
      return Step::kAgain;
    }
    // Appended to between the copy and the move: the copy gets the rest too.
    std::string now = platform::ReadRest(*again);
    if (now.size() > old_content_.size() &&
        now.compare(0, old_content_.size(), old_content_) == 0) {
      copy->Write(std::string_view(now).substr(old_content_.size()));
    }
    old_content_ = std::move(now);
    return Step::kDone;
  }

  // The file opened before the move may have been replaced meanwhile by another writer's
  // rewrite: what was moved is what counts.
  void FollowMoved() {
    if (!beside_.empty()) {
      moved_identity_ = in_->Stamp();
      return;
    }
    std::optional<platform::FileStamp> opened = in_->Stamp();
    const std::optional<platform::FileStamp> moved = fs_.Stamp(swap_);
    if (!opened || !moved || !platform::SameFile(*opened, *moved)) {
      opened.reset();
      in_.reset();
      try {
        in_ = fs_.OpenRead(swap_);
      } catch (...) {
        DiscardNew();
        try {
          fs_.Rename(swap_, path_);
        } catch (const SystemError&) {
          // Stays whole under the swap name for the next rewrite.
        }
        throw;
      }
    }
    // The identity of the old content that this rewrite moved aside (the file it reads),
    // whatever other programs do with its name meanwhile.
    moved_identity_ = opened ? opened : in_->Stamp();
  }

  const std::string& OldPlace() const { return beside_.empty() ? swap_ : beside_; }

  // Whatever reached the databank until it was moved is in the file that was opened.
  void ReadOld() {
    if (beside_.empty()) {
      platform::ReadRest(*in_, old_content_);
      old_taken_ = s_.SettleLastLine(*in_, old_content_, at_work_);
    } else {
      old_taken_ = static_cast<int64_t>(old_content_.size());
    }
    in_.reset();
  }

  void PutNewInPlace() {
    record_ = s_.RecordOld(path_, OldPlace(), old_taken_, fresh_);
    const std::string_view taken =
        std::string_view(old_content_).substr(0, static_cast<size_t>(old_taken_));
    installed_ = s_.Install(path_, transform_(taken), true, std::move(out_), fresh_,
                            beside_.empty() ? moved_identity_ : std::nullopt, taken);
  }

  // The new content is not in place: the old content goes back in its place; when even that
  // fails, it stays whole under the swap name, where the next rewrite of the databank finds it.
  void PutOldBack() noexcept {
    in_.reset();
    try {
      // Wherever the old content ends up, it is no late file.
      s_.DropRecord(record_);
      DiscardNew();
      try {
        fs_.Rename(OldPlace(), path_);
      } catch (const SystemError& e) {
        if (e.kind() != SystemError::Kind::kTargetExists) throw;
        // Created anew meanwhile: the old content goes in, and what the other program wrote
        // (and what arrived late in the old file) behind it.
        const DatabankState::Installed back =
            s_.Install(path_, old_content_, true, nullptr, "", std::nullopt);
        at_work_.reset();
        for (const DatabankState::Installed::Claimed& claimed : back.claimed) {
          s_.TakeInMoved(path_, claimed.path, std::nullopt, claimed.taken);
        }
        s_.TakeInMoved(path_, OldPlace(), moved_identity_,
                       static_cast<int64_t>(old_content_.size()));
      }
      if (!beside_.empty()) fs_.Remove(swap_);
    } catch (...) {
    }
  }

  void Release() {
    std::string old_now = installed_.old_moved_to.empty() ? OldPlace() : installed_.old_moved_to;
    std::optional<platform::FileStamp> old_identity = moved_identity_;
    std::string record = record_;
    if (!installed_.old_moved_to.empty()) {
      // Put back meanwhile by another program and claimed at the path: the new content in
      // place, the name says which of its bytes that holds (a rewrite that finds it before this
      // one takes in only what arrived late), and it is the one name that counts. Its record,
      // if that program left it, is another name of the same file (the claim is a rename), and
      // goes first: swept too, it would give the late lines twice.
      s_.DropRecord(record_);
      old_identity = installed_.old_moved_identity;
      try {
        old_now = platform::LateFiles(fs_, s_.clock, path_).Keep(old_now, old_taken_);
        old_identity = fs_.Stamp(old_now);
      } catch (const SystemError&) {
        // Under its claim's name: a later rewrite takes it in whole.
      }
      record.clear();
    }
    // Our own lock opens the old file for writing: it would count among its writers.
    at_work_.reset();
    s_.TakeInLateWrites(path_, installed_, old_now, old_identity, old_taken_, record, swap_,
                        old_content_);
    if (!beside_.empty()) {
      // The copy under the swap name, unless a program that took it for a leftover dealt with it.
      if (fs_.Inspect(swap_).kind == platform::EntryKind::kFile) fs_.Remove(swap_);
    }
    if (installed_.unflushed) throw *installed_.unflushed;
    s_.SweepStoppedNewFiles(name_, path_);
  }

  void DropHolds() {
    in_.reset();
    at_work_.reset();
    DiscardNew();
  }

  // The new file, while it is not in place. The lock first: on Windows a file is not removed
  // while it is held open.
  void DiscardNew() noexcept {
    if (!out_) return;
    out_.reset();
    s_.ReleaseNew(fresh_);
    try {
      fs_.Remove(fresh_);
    } catch (...) {
      // Left beside the databank under a name that says what it is.
    }
  }

  DatabankState& s_;
  platform::FileSystem& fs_;
  const std::string& name_;
  const std::string& path_;
  const DatabankState::Transform& transform_;

  std::string swap_;
  std::optional<platform::FileInfo> seen_;  // the databank as Allocate found it, until looked at
  std::string fresh_;  // the new file beside the databank, open as out_ until installed
  std::unique_ptr<platform::OutputFile> out_;
  std::unique_ptr<platform::InputFile> in_;  // the old content
  // Held on the old content from before it moves until the rewrite ends: says to programs that
  // wait on the swap file that this rewrite is still at work.
  std::unique_ptr<platform::FileLock> at_work_;
  std::string beside_;  // the databank's place while the swap file lies on another file system
  std::string old_content_;
  std::optional<platform::FileStamp> moved_identity_;
  int64_t old_taken_ = 0;  // the bytes of the old content that the new content is made from
  std::string record_;     // the old content's name as a late file too
  DatabankState::Installed installed_;

  int held_turns_ = 0;
  int held_tries_ = 0;
  int open_tries_ = 0;
};

}  // namespace

internal::DatabankState::Rewrite internal::DatabankState::RewriteThroughSwap(
    const std::string& name, const std::string& path, const Transform& transform) {
  return SwapRewrite(*this, name, path, transform).Run();
}

namespace {

// The lines of old that keep(line) accepts, each ending in CR LF, then new_line when not empty.
template <typename Keep>
std::string KeptLines(std::string_view old, const Keep& keep, std::string_view new_line) {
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
}

}  // namespace

internal::DatabankState::Transform internal::DatabankState::KeepLines(
    std::function<bool(std::string_view)> keep, std::string new_line) {
  return [keep = std::move(keep), new_line = std::move(new_line)](std::string_view old) {
    return KeptLines(old, keep, new_line);
  };
}

internal::DatabankState::Transform internal::DatabankState::WithoutEntriesOf(
    std::string trimmed_key, std::string new_line) {
  const bool can_match = !trimmed_key.empty() && trimmed_key.find('=') == std::string::npos;
  return [key = std::move(trimmed_key), new_line = std::move(new_line),
          can_match](std::string_view old) {
    return KeptLines(
        old, [&](std::string_view line) { return KeptBesidesEntriesOf(line, key, can_match); },
        new_line);
  };
}

}  // namespace qen::databank
