// Module state of the interface files and the helpers its source files share.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <qen/interface_files.h>
#include "platform/durability.h"
#include "platform/late_writes.h"

namespace qen::interface_files {

struct InterfaceFiles::State {
  State(databank::Databank& data, platform::FileSystem& fs, platform::Clock& clock,
        platform::Environment& env)
      : data(data), fs(fs), clock(clock), env(env), durability(platform::DurabilityOf(env)) {}

  databank::Databank& data;
  platform::FileSystem& fs;
  platform::Clock& clock;
  platform::Environment& env;
  const platform::Durability durability;
  LocalIdSource* local_id = nullptr;

  std::string temp_dir;  // InterfaceTempDir
  bool initialising = false;
  std::string previous_name;
  std::string previous_path;
  bool logging = false;  // InterfaceLogging

  SourcedMessage current;  // the record SplitMessageSource produced last
  platform::Random random;

  // Whether appends and inscriptions wait for the disk before returning: the environment's
  // setting when the module was made.
  bool FullDurability() const { return durability == platform::Durability::kFull; }

  std::string ProgramPath(const std::string& file_name) const {
    return env.ProgramDirectory() + "\\" + file_name;
  }
  std::string LocalId() { return local_id ? local_id->RetrieveLocalId() : std::string(); }

  // The first free swap name "\VMR." + file name + "." + n + "." + r + ".TMP" in the folder.
  std::string SwapNameIn(const std::string& folder, const std::string& file_name);
  // The record of a removal in progress, beside the queue (kRemovalJournalSuffix): the staging
  // file and the swap files the removal makes, each named there before it is made. The removal
  // holds a lock on it while it runs.
  struct Journal {
    std::string path;
    std::unique_ptr<platform::FileLock> lock;
    // Each note opens and closes the journal, so that it holds no file serial in between. A
    // flushed note is on the disk before the call returns: the note of a file about to be
    // moved, which a power cut must not leave unnamed.
    void Note(platform::FileSystem& fs, std::string_view kind, const std::string& file,
              bool flush = false);
  };
  // The removal of a top entry: the queue file is moved to a swap path, and a new queue file
  // with everything after the top entry is moved in as a whole.
  struct Removal {
    struct Moved {
      std::string path;    // a swap file that was the queue
      size_t taken = 0;    // its bytes that have been dealt with
      bool kept = false;   // a writer still holds it: it stays as a late file
      std::string record;  // its name as a late file too, while its writers are waited for
    };
    Journal journal;
    std::vector<Moved> moved;  // the queue file first, then queues other programs started since
    std::string staging;       // the new queue file beside the queue, until it is moved in
    bool in_queue = false;     // the remainder has reached the queue path
    int swap_serial = 0;
    int queue_serial = 0;
  };
  // Starts the journal of a removal and its staging file; false when a removal of the queue
  // runs elsewhere (its journal stands).
  bool BeginRemoval(const std::string& queue, const std::string& file_name, Removal& removal);
  // Names a new staging file in the journal, then makes it (empty) in the folder.
  void MakeStaging(const std::string& folder, const std::string& file_name, Removal& removal);
  // Moves the queue file to a new swap path in InterfaceTempDir, or beside the queue when the
  // temporary directory lies on another file system; notes the path in the journal first. swap:
  // the name in InterfaceTempDir when already drawn.
  std::string MoveAside(const std::string& queue, const std::string& file_name, Journal& journal,
                        std::string swap = "");
  // Puts everything after the top entry back at the queue path.
  void RebuildQueue(const std::string& queue, const std::string& file_name, Removal& removal);
  // Names a moved file as a late file too (or names its record anew), by what has been taken of
  // it; no record where the file system has no links. Where the file system numbers files by
  // name, the journal notes which late file is the record.
  void Record(const std::string& queue, Journal& journal, Removal::Moved& moved);
  // Waits for the writers of each moved file and takes in what arrived after what was taken.
  // written: what went in of the first moved file, without its top entry (nullptr when the top
  // entry stays).
  void TakeInLateEntries(const std::string& queue, Removal& removal, std::string* written);
  // Removes the moved files that are done with, and keeps those that writers still hold.
  void LetGoOfMoved(const std::string& queue, Removal& removal);
  // Moves the staging file, holding bytes, in at the queue path, in front of entries that other
  // programs have put into a new queue there meanwhile.
  void MoveIn(const std::string& queue, const std::string& file_name, const std::string& bytes,
              Removal& removal);
  // Finishes what a removal that did not end left of the queue (see RecoverUnfinishedRemoval).
  // False when a removal of the queue runs right now.
  bool Recover(const std::string& queue);
  // Recover, once per queue and run as long as it succeeds.
  void RecoverOnce(const std::string& queue);
  std::set<std::string> recovered;  // queues whose unfinished removals have been dealt with
  // Queues that may have late files (platform/late_writes.h): kept by a removal of this
  // program, or not looked for yet in this run. Looked for at each removal and reading until
  // none is left, so that a queue that has nothing else to remove still gets them.
  std::set<std::string> late_pending;
  // Takes in the late files of a queue that may have some; the caller holds the removal journal.
  // Each take-in names, while it appends, where its lines go (platform/late_writes.h: TakingIn).
  void TakeInLateFiles(const std::string& queue);
  // Whether a take-in's bytes (as its late file holds them) stand at `at` in the queue as it
  // stands now; read once per call of SettleTakeIns.
  platform::WentIn TakenInAt(const std::string& queue, std::optional<std::string>& content);
  // Whether the queue's take-ins are journaled (not on a shared folder).
  bool JournalsTakeIns(const std::string& queue);
  // Settles the take-ins that a stopped program left under way; the caller holds the removal
  // journal that the stopped program held, so nothing but appends changed the queue since.
  void SettleTakeIns(const std::string& queue);
  // The same, taking the removal journal for it (skipped while a removal runs).
  void TakeInLateFilesAlone(const std::string& queue);
  // Whether a queue lies on a shared folder, asked once per queue and run.
  bool OnSharedFolder(const std::string& queue);
  std::map<std::string, bool> shared_queues;
  // The buffer a removal reads the moved queue into, kept between removals: a fresh one for a
  // long queue would have its pages faulted in (and handed back) on every removal.
  std::string removal_buffer;
};

namespace internal {

// True for a line that begins an entry.
inline bool IsHeader(std::string_view line) { return line.substr(0, 3) == "---"; }

// A file whose last byte is no line end (written by another tool) would join the next line to
// its last one.
bool NeedsLineBreak(int last_byte);
// A file serial as log lines show it: with one blank in front.
std::string Serial(int serial);

// Upper-case hexadecimal digits of a non-negative number.
std::string Hex(uint32_t value);

// The lines of a text, split where a reader of queue files ends them: at CR LF, CR or a lone LF.
// A final line without its terminator counts as a line.
std::vector<std::string_view> SplitLines(std::string_view text);

}  // namespace internal
}  // namespace qen::interface_files
