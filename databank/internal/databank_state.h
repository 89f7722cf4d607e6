// The engine's module state (one per program run) and the helpers its operations share.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <qen/databank.h>
#include "databank/internal/caches.h"
#include "platform/durability.h"

namespace qen::databank {

namespace internal {

// How many times a Query that misses its key reads again after waiting for a rewrite of ours.
inline constexpr int kMaxRequeries = 8;

struct DatabankState {
  DatabankState(Databank& self, platform::FileSystem& fs, platform::Clock& clock,
                platform::Environment& env)
      : self(self), fs(fs), clock(clock), env(env), durability(platform::DurabilityOf(env)) {}

  Databank& self;
  platform::FileSystem& fs;
  platform::Clock& clock;
  platform::Environment& env;
  const platform::Durability durability;

  std::string temp_dir;  // DatabankTempDir
  std::string run_path;  // DatabankRunPath
  bool initialising = false;
  std::string memo_name;  // resolution memo: last name resolved ...
  std::string memo_path;  // ... and the path it gave
  bool logging = false;   // DatabankLogging
  internal::Caches caches;
  // The path (trimmed) of the last Query that had to read its file: see Query.
  std::string changing_path;
  // The path (trimmed) of the last Set answered from the write cache: see Set.
  std::string write_hit_path;
  // The block buffer of searches, kept between calls (see internal::ScanBuffer).
  std::vector<char> scan_buffer;
  bool scan_busy = false;
  // The buffer that a rewrite reads the old content into, kept between rewrites: a fresh one
  // for each rewrite of a large databank let the allocator hand its pages back to the system
  // and fault them in again, which cost a megabyte-sized rewrite ten times its writing.
  std::string old_content_buffer;

  // Whether appends and inscriptions wait for the disk before returning: the environment's
  // setting when the module was made.
  bool FullDurability() const { return durability == platform::Durability::kFull; }

  Databank::Reporter reporter;
  // Tells once a program run (through the reporter) when a databank lies on a shared folder and
  // its swap files do not: the other computers' programs would not see them, and could rewrite
  // the databank at the same time.
  void TellIfSwapUnseen(const std::string& path);
  bool told_swap_unseen = false;
  std::set<std::string> sharing_checked;  // databank paths

  // Writes a log line when DatabankLogging is on.
  void Log(const std::string& line) {
    if (logging) self.WriteDatabankLog(line);
  }

  // Appends lines (each given without its line break; CR LF is added) to a file, creating it
  // when missing. A file whose last byte is no line break (written by another tool) first gets
  // a CR LF, so the new lines never join its last line. Returns the file serial of the append;
  // written, when given, receives the number of bytes appended.
  // An entry (`entry`) is flushed in full durability; a log line never.
  int AppendLines(const std::string& path, std::string_view lines_without_breaks,
                  int64_t* written = nullptr, bool entry = false);
  // Appends lines to a databank as AppendLines does, but creates the file only when the
  // databank is really missing: while another program's rewrite has it moved aside, the lines
  // wait for that rewrite and go into the databank it leaves (a file created in its place
  // would stand in front of the old content, or keep a leftover of it from coming back).
  int AppendEntry(const std::string& name, const std::string& path,
                  std::string_view lines_without_breaks, int64_t* written = nullptr);

  // Opens a databank for reading. Gives nullptr when the file is missing; while another
  // program's rewrite has it moved aside, waits for that rewrite to end first. A file that is
  // there but cannot be opened is a failure.
  std::unique_ptr<platform::InputFile> OpenReadIfPresent(const std::string& name,
                                                         const std::string& path);
  // The databank's stamp, waiting like OpenReadIfPresent when it is missing.
  std::optional<platform::FileStamp> StampWaiting(const std::string& name, const std::string& path);
  // When the databank is missing and its swap file stands (a rewrite in progress), waits until
  // the databank is back, the swap file is gone or 7 s have passed. True when the databank is
  // there afterwards; false at once when no swap file stands.
  bool WaitWhileMovedAside(const std::string& name, const std::string& path);
  // While a rewrite of ours is at work on the databank (its old content under the swap name, held
  // by it), waits until it is done (at most 7 s); a leftover of ours there is waited for as long
  // and then dealt with (ClearLeftover). False at once when nothing stands there. What stands at
  // the path meanwhile may be a file that a program taking no lock created while the content
  // stood aside, holding none of the databank's other keys.
  bool WaitForRewriteAtWork(const std::string& name, const std::string& path);
  // How many times the Query under way has read again after such a wait (kMaxRequeries at most).
  int requeries = 0;
  // The last Query found no databank (for LookUp).
  bool query_found_no_databank = false;
  // What stands at a databank's path: the databank, its swap file under the name a rewrite
  // moved it to, or neither. "Neither" is told only after a second look: one look may fall
  // between one rewrite's end and the next one's start.
  enum class Presence { kThere, kMovedAside, kAbsent };
  Presence LookAt(const std::string& path, const std::string& moved);

  // The result of a whole-file rewrite through the swap file.
  struct Rewrite {
    bool done = false;        // the databank existed and was rewritten
    int databank_serial = 0;  // serial of the databank file opened for the new content
    int swap_serial = 0;      // serial of the old content's file, read for the rewrite
  };
  // Gives a databank's new content from its old content.
  using Transform = std::function<std::string(std::string_view old_content)>;
  // The lines that keep(line) accepts, each ending with CR LF, then new_line when not empty.
  static Transform KeepLines(std::function<bool(std::string_view)> keep, std::string new_line);
  // The standard method's: every line but the key's entries and those that no rewrite keeps
  // (see KeptBesidesEntriesOf), then new_line when not empty.
  static Transform WithoutEntriesOf(std::string trimmed_key, std::string new_line);

  // Rewrites the databank as a whole, guarded by the swap file (databank/swap_rewrite.cpp): waits
  // for its swap name (AllocateSwap; again when another writer takes the name first), opens the
  // databank (one that cannot be read stays where it is), moves it aside under the swap name,
  // writes transform(old content) completely into a new file beside the databank and renames
  // that file into the databank's place; then removes the swap file. What another program
  // created at the path meanwhile stays in front of the new content. On a failure the old
  // content goes back (or stays whole under the swap name) and the failure passes on. When no
  // databank file exists, nothing is done and done is false.
  Rewrite RewriteThroughSwap(const std::string& name, const std::string& path,
                             const Transform& transform);

  // Puts content in the databank's place through a new file beside it and a rename that never
  // replaces. When the path exists meanwhile: with merge_intruder, what stands there is taken
  // in front of the content and the rename tried again; otherwise nothing is installed.
  struct Installed {
    bool installed = false;
    int serial = 0;  // of the new file
    // Files that other programs created at the path meanwhile, claimed as late files, with how
    // many of their bytes went into the new content.
    struct Claimed {
      std::string path;
      int64_t taken = 0;
    };
    std::vector<Claimed> claimed;
    // Where this rewrite's old content went when it was found put back at the path, and its
    // identity there (files numbered by name show another number under each name).
    std::string old_moved_to;
    std::optional<platform::FileStamp> old_moved_identity;
    // The new content is in place, but its folder could not be flushed: a power cut may still
    // undo the rename. Reported once the rewrite has ended.
    std::optional<SystemError> unflushed;
  };
  // out, when given, is the new file (named fresh) already open for the first try.
  // own_old, when given, is the identity of this rewrite's old content, of which it took the
  // bytes own_taken: found at the path, it was put back by a program that took the rewrite for
  // broken off, and only what follows those bytes is taken in (where files are numbered by
  // name, the file at the path is known by beginning with them).
  Installed Install(const std::string& path, std::string content, bool merge_intruder,
                    std::unique_ptr<platform::OutputFile> out, std::string fresh,
                    std::optional<platform::FileStamp> own_old, std::string_view own_taken = {});
  // What programs that take no lock wrote into files this rewrite moved away from the path:
  // the files created at the path meanwhile, late files of earlier rewrites, and the old
  // content (now at old_now, of which old_taken bytes were read). Each is taken in behind the
  // new content once its writers are done with it, or kept as a late file (platform/late_writes.h).
  // record: the late file's name that the old content was given at once (RecordInstalled).
  // old_content: the old content as this rewrite read it, which tells whether a take-in that a
  // stopped program left under way went in (platform::TakingIn).
  void TakeInLateWrites(const std::string& path, const Installed& installed,
                        const std::string& old_now,
                        const std::optional<platform::FileStamp>& old_identity, int64_t old_taken,
                        const std::string& record, const std::string& swap,
                        std::string_view old_content);
  // Gives the old content (at old_now) a late file's name beside the databank, right before the
  // new content (the new file `fresh`) is put in place; "" where the file system has no links.
  // The record bears the new file's token: while that new file stands, the new content is not
  // in place; once it is gone, it is (and the record says what of the old content it holds).
  std::string RecordOld(const std::string& path, const std::string& old_now, int64_t old_taken,
                        const std::string& fresh);
  // The record of the old content `at` (RecordOld), or "" when it has none; *installed tells
  // whether the rewrite put its new content in place.
  std::string RecordOf(const std::string& path, const platform::EntryInfo& at, bool* installed);
  // Whether two stamps, of files at path and beside it, are of one file: by identity, or where
  // the file system numbers files by their names (a file renamed by a link shows another number),
  // by device, length and time.
  bool SameFileNear(const std::string& path, const platform::FileStamp& a,
                    const platform::FileStamp& b);
  // Removes the record of an old content that went back in its place ("" for none).
  void DropRecord(const std::string& record);
  // One moved file (the very file of identity, when given): waits a moment for its writers, takes
  // in what follows its first `taken` bytes, and removes it, or keeps it as a late file while
  // writers remain. record: a late file's name that the moved file also has (RecordInstalled);
  // it is kept instead, and the moved file removed.
  void TakeInMoved(const std::string& path, const std::string& moved,
                   const std::optional<platform::FileStamp>& identity, int64_t taken,
                   const std::string& record = "");
  // The old content read for a rewrite, once a last line without its line break is settled:
  // waits a moment for the programs still writing the moved file (`in`, read to its end; the
  // rewrite's own lock `at_work` is given up for it) and adds what they wrote. Gives how many
  // bytes of content the new content is to be made from: all of them, or up to a last line that
  // a writer is still writing (taken in later with the late writes).
  int64_t SettleLastLine(platform::InputFile& in, std::string& content,
                         std::unique_ptr<platform::FileLock>& at_work);
  // Whether take-ins of late lines into the databank at path are journaled (platform::TakingIn);
  // asked of the file system once per databank (journaled_paths).
  bool Journals(const std::string& path);
  std::map<std::string, bool> journaled_paths;
  // Appends the lines of bytes (whatever line breaks they have; the last may lack one) to the
  // file, each ending in CR LF, in one append that takes its turn with our other appends.
  // opened, when given, is told the file's length just before the lines go (TakeIn).
  void TakeInLines(const std::string& path, std::string_view bytes,
                   const std::function<void(int64_t)>& opened = {});
  // Adds the whole lines of a claimed file to the new file (not yet in place); gives how many
  // of its bytes went in.
  int64_t TakeIntoNew(const std::string& claimed, const std::string& fresh);
  // Whether the file claimed at the path (as its stamp shows it there) is this rewrite's own
  // old content (own_old; own_taken: the bytes the rewrite took of it), put back meanwhile.
  bool IsOwnOld(const std::string& claimed, const platform::FileStamp& claimed_stamp,
                const platform::FileStamp& own_old, std::string_view own_taken);
  // Creates a new file beside the databank; name receives its path. The file's lock is held
  // (in held_new) until ReleaseNew: a new file that nobody holds is a stopped rewrite's, which a
  // later rewrite removes (SweepStoppedNewFiles).
  std::unique_ptr<platform::OutputFile> CreateBeside(const std::string& path, std::string& name);
  void ReleaseNew(const std::string& name) { held_new.erase(name); }
  std::map<std::string, std::unique_ptr<platform::FileLock>> held_new;  // by new file's path
  // Removes the new files beside the databank that stopped rewrites left: only plain files of
  // this user named exactly as our new files are, that nobody holds, whose token no late file
  // bears (its record would then say that the new content went in), while nothing stands at the
  // databank's swap name (a leftover there may still need their birth times). Once per databank
  // and program run.
  void SweepStoppedNewFiles(const std::string& name, const std::string& path);
  std::set<std::string> swept_new;  // databank paths
  // A name beside the databank for a rewrite's own files: path + "." + what + "-" + 8 hex digits.
  std::string NewNameBeside(const std::string& path, const char* what);

  // The swap file path of a databank name: DatabankTempDir, "\DSP.", folder word, ".", the
  // file's name as stored (empty when it does not exist), ".TMP". seen, when given, receives
  // what the look at the databank found (nullopt: no file there, or no path to look at).
  std::string SwapPath(const std::string& name, std::optional<platform::FileInfo>* seen = nullptr);
  // Databank::AllocateSwap, telling what the look at the databank found (as SwapPath).
  std::string AllocateSwapSeeing(const std::string& name, std::optional<platform::FileInfo>* seen);
  std::string SwapPathWith(const std::string& name, const std::string& path,
                           const std::string& file_name);
  // The swap name that a databank's rewrite uses while the databank itself is missing.
  std::string MovedSwapPath(const std::string& name, const std::string& path);
  // Waits while anything stands at the swap name, with short sleeps; after 7 s it deals with
  // the leftover (ClearLeftover; the timeout line is written even with logging off).
  void WaitForSwap(const std::string& name, const std::string& swap);
  // A swap name taken for more than 7 s: a file or link is claimed by renaming it aside in the
  // temporary directory (by one program only); our own plain file goes back to a databank that
  // is missing, anything else stays aside. A folder, or a leftover that cannot be moved, makes
  // the allocation fail (and every later one at once while it stays the same).
  // False (and nothing done) while a rewrite of ours is still at work on it: its lock says so,
  // however long it takes.
  bool ClearLeftover(const std::string& name, const std::string& swap,
                     const platform::EntryInfo& at);
  // A leftover of ours (at the swap name, as inspected) whose databank stands: when a rewrite of
  // this path stopped between its move and putting its new content in place (its new file is
  // still beside the databank, and no late file says that the new content is in place), and the
  // file at the path was created after the move (by a program that takes no lock), the content
  // goes back and the newcomer becomes a late file. False when nothing was done.
  bool TakeBackFromNewcomer(const std::string& swap, const std::string& path,
                            const platform::EntryInfo& at);
  // Removes the names under which programs killed while dealing with a leftover left it claimed
  // ("<swap>.leftover-<when found>", nothing else) once its content is in the databank: our own
  // plain files that nobody holds and that are another name of a late file of the databank,
  // either `record` (a late file just taken in, about to go) or, when that is null, a record
  // that says the new content went in (RecordOf). Anything else claimed stays aside.
  void SweepClaimedLeftovers(const std::string& path, const std::string& swap,
                             const platform::EntryInfo* record);
  std::set<std::string> swept_leftovers;  // databank paths
  // For the log: why a leftover of ours (as inspected) was moved aside beside a databank that
  // stands instead of going back (its record, the new files beside the databank, their times).
  std::string WhyLeftAside(const std::string& path, const platform::EntryInfo& at);
  // Moves a claimed leftover (the file of that stamp) to the missing databank's path. False
  // when the path exists meanwhile or the file is not the one inspected.
  bool PutBack(const std::string& from, const std::string& path,
               const platform::FileStamp& expected);

  struct BlockedSwap {
    platform::FileStamp stamp;
    std::string reason;
  };
  std::map<std::string, BlockedSwap> blocked_swaps;  // by swap path
  std::mt19937 random;
  bool random_ready = false;

  // One Set, taken in its steps (set.cpp).
  class ValueWrite;
};

}  // namespace internal

}  // namespace qen::databank
