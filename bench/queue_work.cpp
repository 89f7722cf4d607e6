// Queue benchmarks of this project and their floors. Every iteration leaves the queue as it
// found it: what the work appended is cut off again, what it removed is appended again, untimed.
#include "bench/queue_work.h"

#include <memory>
#include <string>

namespace tovik::bench {

namespace {

// What the benchmarks on one queue file share. The lambdas hold it by shared_ptr because they run
// after the loop that made it has ended.
struct QueueFiles {
  GeneratedQueue queue;
  std::string name;  // Windows path, as callers pass it
  std::string host;
  std::string swap_host;
  std::string buffer;
};

}  // namespace

// Writes the queue files at once and times them later, when the registered benchmarks run. The
// lambdas keep engine by reference and flushed by pointer, so both must outlive that run. A null
// flushed leaves out the flushed variant.
void RegisterQueueBenchmarks(const Prefix& prefix, Engine& engine, Engine* flushed) {
  for (int entries : kQueueLengths) {
    const std::string n = std::to_string(entries);
    // One queue file for this project's operations and one for the floors.
    auto ours = std::make_shared<QueueFiles>();
    auto floor = std::make_shared<QueueFiles>();
    for (auto* q : {ours.get(), floor.get()}) {
      q->queue = GenerateQueue(entries);
      const std::string file = std::string(q == ours.get() ? "q_ours_" : "q_floor_") + n + ".POF";
      q->name = "C:\\bench\\" + file;
      q->host = prefix.HostOnC("bench/" + file);
      q->swap_host = prefix.HostOnC("tmp/" + file + ".swap");
      WriteFile(q->host, q->queue.content);
    }

    // Entries pile up while the loop runs, so the queue grows with the iterations; one truncation
    // after the loop cuts it back to the generated length.
    Register("queue/WriteEntry/" + n + "/Tovik", [&engine, ours](benchmark::State& state) {
      std::string name = ours->name;
      TimeEach(state, Nothing, [&] { engine.files.WriteEntry(name, ours->queue.entry_text); });
      TruncateFile(ours->host, ours->queue.content.size());
    });
    Register("queue/WriteEntry/" + n + "/floor", [floor](benchmark::State& state) {
      TimeEach(state, Nothing, [&] { FloorAppend(floor->host, floor->queue.entry_bytes); });
      TruncateFile(floor->host, floor->queue.content.size());
    });

    Register("queue/ReadEntry/" + n + "/Tovik", [&engine, ours](benchmark::State& state) {
      TruncateFile(ours->host, ours->queue.content.size());
      std::string name = ours->name;
      TimeEach(state, Nothing, [&] {
        std::string text = engine.files.ReadEntry(name);
        benchmark::DoNotOptimize(text.data());
      });
    });
    // Reads only up to the end of the top entry, so the bytes asked for do not grow with the
    // entries behind it.
    Register("queue/ReadEntry/" + n + "/floor", [floor](benchmark::State& state) {
      TimeEach(state, Nothing,
               [&] { FloorReadTo(floor->host, floor->queue.top_entry_end, floor->buffer); });
    });

    Register("queue/DeleteTopEntry/" + n + "/Tovik", [&engine, ours](benchmark::State& state) {
      WriteFile(ours->host, ours->queue.content);
      std::string name = ours->name;
      // False only on the first pass, when the file was just written whole. Later passes first
      // append one entry for the one removed: 10 entries, 9 after the delete, 10 again before the
      // next. The last delete is not made up for, so each run starts with WriteFile.
      bool removed = false;
      TimeEach(
          state,
          [&] {
            if (removed) FloorAppend(ours->host, ours->queue.entry_bytes);
          },
          [&] {
            engine.files.DeleteTopEntry(name);
            removed = true;
          });
    });
    if (flushed != nullptr) {
      // swap_host and buffer stay empty here, as only the floors use them.
      auto own = std::make_shared<QueueFiles>();
      own->queue = ours->queue;
      own->name = "C:\\bench\\q_flushed_" + n + ".POF";
      own->host = prefix.HostOnC("bench/q_flushed_" + n + ".POF");
      Register("queue/DeleteTopEntry/" + n + "/Tovik flushed",
               [flushed, own](benchmark::State& state) {
                 WriteFile(own->host, own->queue.content);
                 std::string name = own->name;
                 bool removed = false;
                 TimeEach(
                     state,
                     [&] {
                       if (removed) FloorAppend(own->host, own->queue.entry_bytes);
                       // Needed on the first pass too, where nothing was appended: the file just
                       // written would otherwise reach the disk during the timed work.
                       SyncToDisk(own->host);
                     },
                     [&] {
                       flushed->files.DeleteTopEntry(name);
                       removed = true;
                     });
               });
    }
    Register("queue/DeleteTopEntry/" + n + "/floor", [floor](benchmark::State& state) {
      WriteFile(floor->host, floor->queue.content);
      bool removed = false;
      TimeEach(
          state,
          [&] {
            if (removed) FloorAppend(floor->host, floor->queue.entry_bytes);
          },
          [&] {
            // Drops the bytes [0, entry_bytes.size()) and adds no tail, which relies on the top
            // entry being as long as entry_bytes.
            FloorRewrite(floor->host, floor->swap_host, 0, floor->queue.entry_bytes.size(), "",
                         floor->buffer);
            removed = true;
          });
    });
  }
}

}  // namespace tovik::bench
