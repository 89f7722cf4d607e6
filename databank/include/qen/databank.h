// The databank engine: shared key = value files (CR LF lines) that several programs of the
// family read and write at once. Names resolve to paths under the program directory or stand as
// full Windows paths; values are read through small caches validated by the file stamp, and
// written by appending, by in-place inscription, or by a whole-file rewrite guarded by a swap
// file in the family's temporary directory.
//
// Lifetime and threads: the file system, clock and environment given to the constructor must
// outlive the Databank. One Databank serves one thread: its caches and module state are not
// guarded. Databanks in other threads or programs may work on the same files at the same time;
// the protocol below keeps every promise between them as between programs.
//
// Failures: an ordinary absence (no databank, no key, no line) gives an empty text, 0 or an
// empty entry; LookUp tells a missing databank from a missing key. A file operation that fails
// throws qen::SystemError (<qen/error.h>) and ends the operation. FindSerialNumber and
// SerialFromKey throw std::out_of_range for a number outside the signed 32-bit range.
//
// Writing keeps every line whole and every acknowledged value:
// - Set refuses a blank name and a key that is blank or holds CR, LF or "=" (nothing is
//   written), and writes a value only up to its first CR or LF; its outcome says which.
// - Files written by other tools (lines ending in LF or CR alone, a last line without its line
//   break) are read as they are; an append never joins the last line, and inscription writes at
//   the file's real line offsets.
// - Inscription checks just before it writes that the bytes still belong to the key's line, and
//   afterwards that they hold the value; a write that raced another program's rewrite is done
//   again by the standard method, which waits for that rewrite.
// - The standard method, RemoveAllSerials and RewriteDatabank open the databank before moving
//   it aside under the swap name (one that cannot be read is not moved), write the new content
//   completely into a new file beside it and rename that into place: a failure or a writer
//   stopped at any moment leaves the old content (in place, or whole under the swap name) or
//   the new one. What another program created at the path meanwhile stays in front.
// - A swap name taken for more than 7 s is claimed by one program with a rename: our own plain
//   file goes back to a databank that is missing; any other leftover is moved aside in the
//   temporary directory ("<swap>.leftover-<when found>"), never merged or followed. A folder
//   there, or a leftover that cannot be moved, fails the rewrite with an error naming it.
// - Reading operations that find a databank missing while its swap file stands wait for that
//   rewrite (at most 7 s) rather than answer as if it were absent.
// - AllocateSwap sleeps briefly on the clock between its checks.
//
// CreateDatabank creates a file only if it is still absent; a "TDS" it adds to an existing
// databank is the file's last-modified time rendered like the file stamp, "MM-DD-YYYY HH:MM:SS".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qen/export.h>

#include <qen/outcome.h>
#include <qen/platform/clock.h>
#include <qen/platform/environment.h>
#include <qen/platform/file_system.h>

namespace qen::databank {

namespace internal {
struct DatabankState;  // the module state of one program run (internal/databank_state.h)
}  // namespace internal

inline constexpr const char* kRootDatabank = "C:\\FileLoc";

struct DatabankEntry {
  std::string Key;
  std::string Value;
  bool operator==(const DatabankEntry&) const = default;
};

// What LookUp found. The format keeps no empty value (reading one removes its entry), so an empty
// value and a missing key are the same; a missing databank is told apart.
enum class Presence { kFound, kNoKey, kNoDatabank };
struct Lookup {
  Presence presence = Presence::kNoKey;
  std::string value;  // the trimmed value when found, else empty
  bool found() const { return presence == Presence::kFound; }
  bool operator==(const Lookup&) const = default;
};

class QEN_CXX_API Databank {
 public:
  Databank(platform::FileSystem& fs, platform::Clock& clock, platform::Environment& env);
  ~Databank();
  Databank(const Databank&) = delete;
  Databank& operator=(const Databank&) = delete;

  // --- Locations, swap files and log.
  void InitDatabankAccess();
  std::string ResolveDatabankPath(const std::string& name);
  void WriteDatabankLog(const std::string& line);
  void TrimDatabankLog(bool keep_previous);
  std::string AllocateSwap(const std::string& name);
  // Where the engine tells what a person should know and no call fails for: a databank on a
  // shared folder whose swap files go to a folder the family's other computers cannot see
  // (once a program run). Nothing is told without a reporter.
  using Reporter = std::function<void(const std::string&)>;
  void SetReporter(Reporter reporter);

  const std::string& DatabankTempDir() const;
  const std::string& DatabankRunPath() const;
  bool DatabankLogging() const;

  // --- Format and reading.
  std::string Query(const std::string& name, const std::string& key);
  // Query, also telling where an empty answer came from.
  Lookup LookUp(const std::string& name, const std::string& key);
  // Every entry of the databank in file order, keys and values trimmed (a line without "=" or
  // with a blank key is no entry); nothing when there is no databank. Read past the caches.
  std::optional<std::vector<DatabankEntry>> ListEntries(const std::string& name);
  // Why Set refuses a key (blank, or holding CR, LF or "="); nothing when it takes it.
  static std::optional<std::string> KeyRefusal(std::string_view key);
  void ResetDatabankCaches();
  void InvalidateDatabankCaches(const std::string& text);
  static std::string KeyOfLine(const std::string& line);
  static std::string ValueOfLine(const std::string& line);

  // --- Writing.
  // Written, refused (nothing written: a blank name, a name that resolves to a folder, a key
  // KeyRefusal refuses) or cut (a value with a line break: only its first line was written).
  WriteOutcome Set(const std::string& name, const std::string& key, const std::string& value);
  // Set with an empty value: refused as Set refuses; written also when there was no such entry.
  WriteOutcome RemoveEntry(const std::string& name, const std::string& key);
  // Rewrites a databank as a whole, guarded by its swap file like the standard method of Set:
  // rewrite is given the old content and gives the new one, which replaces it completely or not
  // at all. Lines that another program wrote into a new file at the path meanwhile stay in
  // front. False (nothing done) when no databank exists.
  bool RewriteDatabank(const std::string& name,
                       const std::function<std::string(std::string_view old_content)>& rewrite);

  // --- Entry lookups.
  std::string FindEntry(const std::string& name, const std::string& search_text);
  std::string FindSerial(const std::string& name, const std::string& base_key,
                         const std::string& value);
  int32_t FindSerialNumber(const std::string& name, const std::string& base_key,
                           const std::string& value);
  DatabankEntry QueryByLineNumber(const std::string& name, int32_t line_number);
  int32_t NumberOfLines(const std::string& name);

  // --- Serial lists.
  int32_t NextFreeSerial(const std::string& name, const std::string& base_key);
  void AppendSerial(const std::string& name, const std::string& base_key, const std::string& value);
  void SimpleAddSerial(const std::string& name, const std::string& base_key,
                       const std::string& value, int32_t serial);
  // A value that the list does not hold changes nothing.
  void RemoveSerial(const std::string& name, const std::string& base_key, const std::string& value);
  // A blank base key (contained in every key) removes nothing.
  void RemoveAllSerials(const std::string& name, const std::string& base_key);
  static int32_t SerialFromKey(const std::string& text);
  // folder is in/out: it gains a final "\" when it lacks one.
  std::string FreeNumberedFileName(std::string& folder);

  // --- Flags and deletion.
  void CreateDatabank(const std::string& name);
  // Deletes exactly the one file the name resolves to; the name is never a pattern.
  void DeleteDatabank(const std::string& name);

 private:
  // The private part is the engine's to shape (module state, the five caches, helpers).
  // ResolveDatabankPath's memo itself: valid until the next resolution of another name.
  const std::string& ResolvedPath(const std::string& name);
  using State = internal::DatabankState;
  friend State;  // the engine's own helpers work on its private parts
  std::unique_ptr<State> state_;
};

}  // namespace qen::databank
