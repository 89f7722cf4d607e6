// What every benchmark program of Tovik shares: a temporary drive prefix with the engine wired
// to the real platform, the generated databanks and queues, the floors (the fewest system calls
// that can do a piece of work), and a loop that times only the work itself.
//
// Benchmarks measure the system against the operating system, so unlike the libraries they call
// the system directly: the floors (floors.h) are made of nothing else, one source per system.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <qen/databank.h>
#include <qen/interface_files.h>
#include <qen/platform/services.h>
#include "bench/floors.h"

namespace tovik::bench {

// A temporary folder used as the drive prefix (drive C: is its drive_c), removed at exit. The
// root databank names C:\tmp as the temporary path, so swap files stay on the same file system.
class Prefix {
 public:
  Prefix();
  ~Prefix();
  Prefix(const Prefix&) = delete;
  Prefix& operator=(const Prefix&) = delete;

  const std::string& host() const { return host_; }
  // Host path of a path on drive C: given without the drive ("bench\a.txt" ->
  // .../drive_c/bench/a.txt).
  std::string HostOnC(const std::string& relative) const;

 private:
  std::string host_;
};

// The engine and the interface module of one program run, over the real platform; with
// `flushes` false, over a file system whose flushes are taken out (UnflushedFileSystem), which
// prices the engine's own work apart from the disk's.
struct Engine {
  explicit Engine(const Prefix& prefix, bool flushes = true);
  std::unique_ptr<qen::platform::Services> services;
  std::unique_ptr<qen::platform::FileSystem> unflushed;
  qen::platform::FileSystem& fs;
  qen::platform::Clock& clock;
  qen::platform::Environment& env;
  qen::databank::Databank data;
  qen::interface_files::InterfaceFiles files;
};

// A generated databank: lines "KeyNNNNN=Value of key NNNNN in a generated databank" with CR LF,
// as many as make up about the asked size.
struct GeneratedDatabank {
  std::string content;  // without a group line
  std::vector<std::string> keys;
  std::vector<std::string> values;
  std::vector<size_t> line_ends;  // offset just past each line's CR LF

  size_t middle() const { return keys.size() / 2; }
  // Bytes from the start of the file up to and including the line of key i.
  size_t BytesThrough(size_t i) const { return line_ends[i]; }
  // Offset of the first byte of the value of key i.
  size_t ValueOffset(size_t i) const;
};
GeneratedDatabank GenerateDatabank(size_t approximate_bytes);

// A generated queue of entries in the family's format: header line, two body lines.
struct GeneratedQueue {
  std::string content;
  std::string entry_text;    // the text of one entry as WriteEntry takes it
  std::string entry_bytes;   // one whole entry as it stands in the file
  size_t top_entry_end = 0;  // offset of the second header (end of the top entry)
};
GeneratedQueue GenerateQueue(int entries);

// The sizes of the comparison, with their labels.
struct SizeCase {
  const char* label;
  size_t bytes;
};
inline constexpr SizeCase kSizes[] = {{"1KB", 1024}, {"30KB", 30 * 1024}, {"1MB", 1024 * 1024}};

// --- Timing. The work of one iteration runs between two clock readings; before it, untimed,
// runs whatever puts the files into the state the work needs (a change, a restore). Use with
// ->UseManualTime().
template <class Prepare, class Work>
void TimeEach(benchmark::State& state, Prepare&& prepare, Work&& work) {
  for (auto _ : state) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
}

inline void Nothing() {}

// Registers a benchmark body under a name, with manual time and microsecond units.
benchmark::internal::Benchmark* Register(const std::string& name,
                                         std::function<void(benchmark::State&)> body);

}  // namespace tovik::bench
