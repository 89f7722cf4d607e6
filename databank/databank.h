// The databank engine: shared key = value files (CR LF lines) that several programs of the
// family read and write at once. Names resolve to paths under the program directory or stand as
// full Windows paths; values are read through small caches validated by the file stamp, and
// written by appending, by in-place inscription, or by a whole-file rewrite guarded by a swap
// file in the family's temporary directory.
//
// Failures: an ordinary absence (no databank, no key, no line) gives an empty text, 0 or an
// empty entry. A file operation that fails throws SystemError and ends the operation.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file_system.h"

namespace tovik::databank {

inline constexpr const char* kRootDatabank = "C:\\FileLoc";

struct DatabankEntry {
  std::string Key;
  std::string Value;
  bool operator==(const DatabankEntry&) const = default;
};

class Databank {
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

  const std::string& DatabankTempDir() const;
  const std::string& DatabankRunPath() const;
  bool DatabankLogging() const;

  // --- Format and reading.
  std::string Query(const std::string& name, const std::string& key);
  void ResetDatabankCaches();
  void InvalidateDatabankCaches(const std::string& text);
  static std::string KeyOfLine(const std::string& line);
  static std::string ValueOfLine(const std::string& line);

  // --- Writing.
  void Set(const std::string& name, const std::string& key, const std::string& value);
  void RemoveEntry(const std::string& name, const std::string& key);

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
  void RemoveSerial(const std::string& name, const std::string& base_key, const std::string& value);
  void RemoveAllSerials(const std::string& name, const std::string& base_key);
  static int32_t SerialFromKey(const std::string& text);
  // folder is in/out: it gains a final "\" when it lacks one.
  std::string FreeNumberedFileName(std::string& folder);

  // --- Flags and deletion.
  void CreateDatabank(const std::string& name);
  void DeleteDatabank(const std::string& name);

 private:
  // The private part is the engine's to shape (module state, the five caches, helpers).
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tovik::databank
