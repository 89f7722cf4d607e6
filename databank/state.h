// The engine's module state (one per program run) and the helpers its operations share.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "databank/caches.h"
#include "databank/databank.h"

namespace tovik::databank {

struct Databank::State {
  State(Databank& self, platform::FileSystem& fs, platform::Clock& clock,
        platform::Environment& env)
      : self(self), fs(fs), clock(clock), env(env) {}

  Databank& self;
  platform::FileSystem& fs;
  platform::Clock& clock;
  platform::Environment& env;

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

  // Writes a log line when DatabankLogging is on.
  void Log(const std::string& line) {
    if (logging) self.WriteDatabankLog(line);
  }

  // Appends lines (each given without its line break; CR LF is added) to a file, creating it
  // when missing. A file whose last byte is no line break (written by another tool) first gets
  // a CR LF, so the new lines never join its last line. Returns the file serial of the append;
  // written, when given, receives the number of bytes appended.
  int AppendLines(const std::string& path, std::string_view lines_without_breaks,
                  int64_t* written = nullptr);

  // Opens a databank for reading. Gives nullptr when the file is gone (another program's
  // rewrite has it moved aside for a moment, or deleted it): the caller treats it as missing.
  // A file that is there but cannot be opened is a failure.
  std::unique_ptr<platform::InputFile> OpenReadIfPresent(const std::string& path);

  // The result of a whole-file rewrite through the swap file.
  struct Rewrite {
    bool done = false;        // the databank existed and was rewritten
    int databank_serial = 0;  // serial of the databank file opened for the new content
    int swap_serial = 0;      // serial of the swap file read back
  };

  // Moves the databank aside under the swap name (allocated again when another writer takes
  // the name first), then appends the lines that keep(line) accepts, and then new_line when it
  // is not empty, to the databank path: behind whatever another program may have created
  // there in the meantime, never truncating it. On a failure after the move the databank is
  // restored from the swap file and the failure passes on. The swap file is removed at the end.
  // When no databank file exists, nothing is done and done is false.
  Rewrite RewriteThroughSwap(const std::string& name, const std::string& path, std::string& swap,
                             const std::function<bool(std::string_view)>& keep,
                             const std::string& new_line);

  // Puts the content of a swap file back into its databank and removes the swap file: the
  // whole file when the databank is missing or empty, otherwise the lines that the databank
  // lacks, appended. Used after a failed rewrite and for a stale swap file.
  void PutBackSwap(const std::string& path, const std::string& swap);

  // The swap file path of a databank name: DatabankTempDir, "\DSP.", folder word, ".", the
  // file's name as stored (empty when it does not exist), ".TMP".
  std::string SwapPath(const std::string& name);
  std::string SwapPathWith(const std::string& name, const std::string& path,
                           const std::string& file_name);
  // Waits while the swap file exists, with short sleeps; one that stands for more than 7 s is
  // put back into the databank and removed (the timeout line is written even with logging off).
  void WaitForSwap(const std::string& name, const std::string& swap);
};

}  // namespace tovik::databank
