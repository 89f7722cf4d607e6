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
  // Puts the content of a swap file back at the queue path after a removal that failed.
  void RestoreQueue(const std::string& queue, const std::string& swap) noexcept;
};

namespace internal {

// True for a line that begins an entry.
inline bool IsHeader(std::string_view line) { return line.substr(0, 3) == "---"; }

// Upper-case hexadecimal digits of a non-negative number.
std::string Hex(uint32_t value);

// The lines of a text, split where a reader of queue files ends them: at CR LF, CR or a lone LF.
// A final line without its terminator counts as a line.
std::vector<std::string_view> SplitLines(std::string_view text);

}  // namespace internal
}  // namespace tovik::interface
