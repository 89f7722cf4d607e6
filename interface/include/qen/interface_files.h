// Interface files: text queues of entries between programs of the family, the sender line of a
// message, and the one log writer that the interface, messaging and status modules share.
//
// Entry format: a header line "--- Entry by VMR Default on " + date + " " + time + fraction,
// then the entry's text, one line per line, CR LF after each. Entries are appended at the end
// and taken from the top.
//
// Lifetime and threads: the Databank, file system, clock and environment given to the
// constructor, and the LocalIdSource set later, must outlive the InterfaceFiles. One object
// serves one thread; objects in other threads or programs may use the same queues at once, as
// programs do.
//
// Failures: an empty queue or a missing one reads as no entry. A file operation that fails
// throws qen::SystemError (<qen/error.h>); DeleteTopEntry puts every entry back before it
// throws.
//
// Names: the operations that take a name as std::string& give back the resolved path in it
// (in/out); each has a std::string_view form for a caller who does not want it back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <qen/export.h>

#include <qen/databank.h>
#include <qen/outcome.h>
#include <qen/platform/clock.h>
#include <qen/platform/environment.h>
#include <qen/platform/file_system.h>
#include <qen/platform/random.h>

namespace qen::interface_files {

inline constexpr const char* kEntryHeader = "--- Entry by VMR Default on ";
// Appended to a queue's path: the journal of a removal of its top entry, which stands while the
// removal runs (see DeleteTopEntry).
inline constexpr const char* kRemovalJournalSuffix = ".REMOVING";

// Gives the local ID of this computer (the status registry implements it).
class QEN_CXX_API LocalIdSource {
 public:
  virtual ~LocalIdSource() = default;
  virtual std::string RetrieveLocalId() = 0;
};

// The top entry of a queue as ReadTopEntry sees it.
struct TopEntry {
  std::string Header;        // its header line; empty when lines stood before any header
  std::string Text;          // its body, as ReadEntry returns it
  bool NextFollows = false;  // another entry's header ends it
  bool operator==(const TopEntry&) const = default;
};

struct SourcedMessage {
  std::string Source;
  std::string Text;
  bool operator==(const SourcedMessage&) const = default;
};

class QEN_CXX_API InterfaceFiles {
 public:
  InterfaceFiles(databank::Databank& data, platform::FileSystem& fs, platform::Clock& clock,
                 platform::Environment& env);
  ~InterfaceFiles();
  InterfaceFiles(const InterfaceFiles&) = delete;
  InterfaceFiles& operator=(const InterfaceFiles&) = delete;

  // Set once by the wiring, before any message source operation runs.
  void SetLocalIdSource(LocalIdSource* source);

  // --- Shared log and interface file access.
  void WriteLog(const std::string& log_name, const std::string& text);
  void TrimInterfaceLog(bool keep_previous);
  void InitInterfaceAccess();
  std::string ResolveInterfacePath(const std::string& name);
  const std::string& InterfaceTempDir() const;
  bool InterfaceLogging() const;
  // The file system this module works on, shared with the modules built on it.
  platform::FileSystem& fs();
  // The time stamp that heads log lines and entries: date, " ", time and fraction.
  std::string TimeStamp();

  // --- Queue entries. name is in/out: it holds the resolved path afterwards.
  // One entry per call, header and text in one write: a text line that begins with "---" is
  // written with one blank in front (it would begin an entry of its own), and a file whose last
  // line lacks its line end gets one first.
  // Refused (nothing written) for a blank name or a blank text.
  WriteOutcome WriteEntry(std::string& name, const std::string& text);
  WriteOutcome WriteEntry(std::string_view name, const std::string& text);
  std::string ReadEntry(std::string& name);
  std::string ReadEntry(std::string_view name);
  // ReadEntry, also giving the header (which tells two entries of the same text apart) and
  // whether another entry follows the top one. Logs as ReadEntry does.
  TopEntry ReadTopEntry(std::string& name);
  TopEntry ReadTopEntry(std::string_view name);
  // Moves the queue to a swap file (in InterfaceTempDir, or beside the queue when that lies on
  // another file system) and moves a new queue with the rest in as a whole. Entries that other
  // programs append meanwhile are kept behind the rest; a failure before the rest is back puts
  // every entry back, so nothing is lost. While it runs, a journal beside the queue (its path and
  // kRemovalJournalSuffix), locked by the removal, names the files it makes before it makes
  // them, so that a removal whose program is killed half-way can be finished or undone.
  void DeleteTopEntry(std::string& name);
  void DeleteTopEntry(std::string_view name);
  // How many entries the queue holds (header lines: "---" at the start of a line); 0 when there
  // is no queue. Reads the file as it stands, taking nothing from it.
  int64_t CountEntries(std::string_view name);
  // What a removal that did not end (its program was killed inside DeleteTopEntry) left of the
  // queue is put right: when it had moved the queue's entries aside, they go back in front of the
  // entries that arrived since, its top entry among them (the removal never completed, so that
  // entry was never handed out for good); when it had finished, its leftovers are deleted. A
  // removal that still runs (its journal is locked) is left alone. Done once per queue and run
  // as long as it succeeds; ReadEntry, ReadTopEntry and DeleteTopEntry call it first.
  void RecoverUnfinishedRemoval(std::string& name);
  std::string NewSwapName(const std::string& path);

  // --- Message source.
  // source is in/out: it becomes the local ID when blank or "0.0.0.0".
  std::string AddMessageSource(std::string& source, const std::string& text);
  SourcedMessage SplitMessageSource(const std::string& message);
  const SourcedMessage& CurrentMessage() const;
  // text is in/out (loses one leading and one trailing CR LF); returns it trimmed.
  static std::string StripLineBreaks(std::string& text);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qen::interface_files
