// Writes that arrive late in a moved file. The family's other programs take no lock: an append
// is an open, a write and a close. A program that opened a shared file just before a rewrite or
// a removal moved it away writes into the moved file afterwards, and a program that found the
// path empty meanwhile creates a new file there. What such writers put into a moved file after
// it was read belongs to the file at the path.
//
// A moved file is done with once nobody has it open for writing: nothing can reach it any more,
// since it no longer stands at the path. Until then (a writer that holds its file open for long,
// or a system that cannot tell) it is kept beside the shared file as a late file,
// "<file>.late-<bytes taken>-<8 hex digits>", and every later rewrite or removal of the file
// takes in what arrived since and removes it once it is done with. A late file whose writers
// cannot be told is done with once it has stood unchanged for kLateQuietSeconds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <qen/platform/clock.h>
#include <qen/platform/file_system.h>

namespace qen::platform {

inline constexpr double kLateQuietSeconds = 30.0;

// What arrived in a moved file after the first `taken` bytes.
struct LateBytes {
  std::string bytes;  // whole lines only, unless done (then everything, to the end)
  bool done = false;  // nobody has the file open for writing: nothing more can arrive
};

// Waits at most `limit` seconds (through the clock) until nobody but `in` has the file open for
// writing; gives the last answer.
Writers WaitForWriters(InputFile& in, Clock& clock, double limit);

// Where nobody can tell who writes into a file (Writers::kUnknown: a shared folder, whose other
// computers' openings no system call shows), a write that another program is making can be seen
// half-way: a file system makes a write visible a page at a time. Reads on into `bytes` (what
// `in` has read so far) after short pauses until a pause brings nothing new; false when the file
// was still growing after kStillnessLimit seconds.
inline constexpr double kStillnessPause = 0.02;
inline constexpr double kStillnessLimit = 0.5;
bool ReadUntilStill(InputFile& in, std::string& bytes, Clock& clock);

// The length of the whole lines at the start of bytes: up to the last LF, or a CR that is not
// the last byte (its LF may still come).
size_t WholeLines(std::string_view bytes);

// How much of what arrived may be taken while writers may still be adding to it (whole lines,
// or whole entries of a queue).
using WholePart = std::function<size_t(std::string_view bytes)>;

// Reads past the first n bytes of `in` (those taken before); gives how many there were.
int64_t SkipBytes(InputFile& in, int64_t n);

// Waits at most `limit` seconds (through the clock) until nobody but `in` has the moved file
// open for writing, then reads what follows the first `taken` bytes. `in` is open on the moved
// file and has read exactly `taken` bytes so far; `taken` grows by what is given.
LateBytes TakeLateBytes(InputFile& in, int64_t& taken, Clock& clock, double limit,
                        const WholePart& whole = WholeLines);

// SkipBytes of `taken`, then TakeLateBytes, on a moved file opened as `in` and not read yet;
// the bytes taken before are not read at all when nobody has the file open for writing and
// nothing follows them.
LateBytes TakeLateBytesAfter(InputFile& in, int64_t& taken, Clock& clock, double limit,
                             const WholePart& whole = WholeLines);

// Whether two names, as Inspect showed them, are one file: a rename by a link and an unlink
// that were parted leaves a file under both. By number where the folder keeps numbers
// (KeepsIdentity); where files are numbered by name (sshfs), by showing the same link count and
// holding the very same bytes (were they two files, either holds all the other does).
bool OneFile(FileSystem& fs, bool by_number, const std::string& a, const EntryInfo& at_a,
             const std::string& b, const EntryInfo& at_b);

// Whether a rewrite's new file (`path` + ".new-" + token) still waits to be put in place at the
// path: it stands with no second name, and is not the file at the path. A rename by a link and
// an unlink that were parted (bindfs, sshfs, NFS: the program stopped between the two) leaves the
// new content under both names, in place.
bool NewFileWaiting(FileSystem& fs, const std::string& path, const std::string& token);

// Appends what a late file gave (bytes) to the shared file. `opened` is called with the shared
// file's length as the append opened it, just before the bytes go (a journal says from it where
// they went).
using TakeIn =
    std::function<void(std::string_view bytes, const std::function<void(int64_t at)>& opened)>;

// A take-in under way: what follows the first `from` bytes of a late file, up to `to`, is being
// appended to the shared file, which was `at` bytes long when the append opened it. Meanwhile
// the late file bears the name "<file>.late-<from>-<to>-<at>-<8 hex digits>": a program stopped
// between the append and the late file's new count leaves it, and the next sweep asks the shared
// file whether those bytes stand at `at` (went_in) and gives the late file the count that holds.
// Without it, lines taken in just before such a stop came in again at the next sweep.
struct TakingIn {
  int64_t from = 0;
  int64_t to = 0;
  int64_t at = 0;
};

// Whether lines (each ending in CR LF) that a take-in appended stand at `at` in a shared file's
// content: there, or behind the CR LF that the append had to add first.
bool LinesStandAt(std::string_view content, int64_t at, std::string_view lines);

// Whether a take-in's bytes (as the late file holds them) stand at `at` in the shared file.
using WentIn = std::function<bool(int64_t at, std::string_view bytes)>;

// How a sweep goes (LateFiles::Sweep).
struct SweepOptions {
  // How much may be taken while writers remain.
  WholePart whole = WholeLines;
  // Late files that the caller deals with itself.
  std::vector<std::string> except;
  // The caller never names one file twice as a late file and makes no new files of a token (a
  // queue's removals), so a file found under two counts was renamed by a link and an unlink that
  // were parted (bindfs, sshfs, NFS): its older names go untaken. A databank's rewrite names its
  // own old content twice on purpose for a while, and asks this not.
  bool one_name_each = false;
  // Told of each late file that is done with, just before it goes (its other names, if any, are
  // then the caller's to deal with).
  std::function<void(const EntryInfo&)> before_removing;
  // Given, each take-in is journaled (TakingIn), and a take-in that a stopped program left under
  // way is settled by asking whether `bytes` (as the late file holds them) stand at `at` in the
  // shared file as it was when that program appended. A sweep that gives one name each settles
  // none: its caller does, by SettleTakingIns, before anything but appends changed the file.
  WentIn went_in;
  // Whether take-ins are journaled here, asked at the first one (all of them, when not given).
  std::function<bool()> journal;
};

// The late files of one shared file (a databank, a queue), by its Windows path.
class LateFiles {
 public:
  LateFiles(FileSystem& fs, Clock& clock, std::string file_path)
      : fs_(fs), clock_(clock), file_path_(std::move(file_path)) {}

  // The name under which a moved file is kept, `taken` of its bytes taken in; token: its 8 hex
  // digits (drawn when not given).
  std::string NameFor(int64_t taken, const std::string& token = "") const;
  // The 8 hex digits at the end of a late file's name.
  static std::string TokenOf(const std::string& late_path);
  // Keeps a moved file (at `moved_path`) as a late file; gives its new path. token: as for
  // NameFor (a name that is taken already draws another).
  std::string Keep(const std::string& moved_path, int64_t taken,
                   const std::string& token = "") const;
  // The late file that is another name of the file at `path` (the same file, whatever its
  // name), or "" when there is none.
  std::string RecordOf(const std::string& path) const;
  // The late file whose name ends in the token, or "" when there is none.
  std::string WithToken(const std::string& token) const;
  // Removes a late file that is done with. One that is gone already was taken in and removed
  // by another program's rewrite meanwhile: that counts as done too.
  void Remove(const std::string& late_path) const;
  // Takes in what arrived in each late file of the shared file (through take_in; what `whole`
  // allows while writers remain) and removes those that are done with. now_ns is the modification
  // time of a file written just now (the shared file's own), for telling how long a late file
  // has stood unchanged. Only plain files of this user count; anything else that merely looks
  // like a late file is left alone. Gives how many late files it leaves.
  // A late file whose token is also that of a new file beside the shared file
  // ("<file>.new-<token>") was named by a rewrite that had not yet put that new file in place:
  // none of it counts as taken in.
  size_t Sweep(int64_t now_ns, const TakeIn& take_in, const SweepOptions& options = {}) const;
  // The bytes taken in that a late file's name gives, or -1 when it is no late file of the
  // shared file (a take-in under way included).
  int64_t TakenOf(const std::string& late_path) const;
  // Settles every take-in that a stopped program left under way (TakingIn), as went_in tells of
  // the shared file as it stands: for a caller whose own sweeps do not (a queue's, which are
  // made after its removal shifted the queue), at a moment when nothing but appends changed the
  // shared file since that program stopped. Gives how many it settled.
  size_t SettleTakingIns(const WentIn& went_in) const;
  // Gives a late file its name for a take-in under way (TakingIn), on the disk before the bytes
  // go (its folder flushed); gives the new path, or late_path unchanged when it cannot be renamed
  // (the take-in then goes on without a journal).
  std::string BeginTakingIn(const std::string& late_path, const TakingIn& taking) const;

 private:
  std::string Folder() const;
  // A take-in that a stopped program left under way: the late file's count, as went_in tells
  // whether the bytes went in (*taken); its new name, or "" when another program settled it.
  std::string Settle(const std::string& late, const TakingIn& taking, const WentIn& went_in,
                     int64_t* taken) const;
  std::string Name() const;

  FileSystem& fs_;
  Clock& clock_;
  std::string file_path_;
};

}  // namespace qen::platform
