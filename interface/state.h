// Module state of the interface files and the helpers its source files share.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "interface/interface_files.h"

namespace tovik::interface {

struct InterfaceFiles::State {
  State(databank::Databank& data, platform::FileSystem& fs, platform::Clock& clock,
        platform::Environment& env)
      : data(data), fs(fs), clock(clock), env(env) {}

  databank::Databank& data;
  platform::FileSystem& fs;
  platform::Clock& clock;
  platform::Environment& env;
  LocalIdSource* local_id = nullptr;

  std::string temp_dir;  // InterfaceTempDir
  bool initialising = false;
  std::string previous_name;
  std::string previous_path;
  bool logging = false;  // InterfaceLogging

  SourcedMessage current;  // the record SplitMessageSource produced last
  platform::Random random;

  std::string ProgramPath(const std::string& file_name) const {
    return env.ProgramDirectory() + "\\" + file_name;
  }
  std::string LocalId() { return local_id ? local_id->RetrieveLocalId() : std::string(); }

  // The first free swap name "\VMR." + file name + "." + n + "." + r + ".TMP" in the folder.
  std::string SwapNameIn(const std::string& folder, const std::string& file_name);
  // The removal of a top entry: the queue file is moved to a swap path, and a new queue file
  // with everything after the top entry is moved in as a whole.
  struct Removal {
    struct Moved {
      std::string path;  // a swap file that was the queue
      size_t taken = 0;  // its bytes that have been dealt with
    };
    std::vector<Moved> moved;  // the queue file first, then queues other programs started since
    std::string staging;       // the new queue file beside the queue, until it is moved in
    bool in_queue = false;     // the remainder has reached the queue path
    int swap_serial = 0;
    int queue_serial = 0;
  };
  // Moves the queue file to a new swap path in InterfaceTempDir, or beside the queue when the
  // temporary directory lies on another file system.
  std::string MoveAside(const std::string& queue, const std::string& file_name);
  // Puts everything after the top entry back at the queue path.
  void RebuildQueue(const std::string& queue, const std::string& file_name, Removal& removal);
  // After a removal failed before the remainder reached the queue: puts all entries back.
  void UndoRemoval(const std::string& queue, const Removal& removal) noexcept;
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
}  // namespace tovik::interface
