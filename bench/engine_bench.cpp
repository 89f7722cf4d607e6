// The databank engine and the queues against their floors, in one program run, so that the
// ratios between them hold for one machine in one state.
//
// Names: "engine/<work>/<size>" for this project's operations and "floor/<work>/<size>" for the
// floors; the queue work is "queue/<operation>/<entries>/<Tovik|floor>".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "bench/bench_support.h"
#include "bench/queue_work.h"
#if TOVIK_BENCH_SKETCH
#include "bench/sketch.h"
#endif

namespace tovik::bench {
namespace {

constexpr size_t kEngineBytes = 30 * 1024;

// One 30 KB databank for the engine's operations and one for the floors, so that neither
// changes the other's file.
struct EngineFiles {
  GeneratedDatabank bank = GenerateDatabank(kEngineBytes);
  std::string name = "C:\\bench\\engine_30KB.txt";
  std::string host;
  std::string floor_host;
  std::string swap_host;
  std::string buffer;
};

void RegisterDatabankWork(const Prefix& prefix, Engine& engine, Engine& flushed) {
  auto f = std::make_shared<EngineFiles>();
  f->host = prefix.HostOnC("bench/engine_30KB.txt");
  f->floor_host = prefix.HostOnC("bench/floor_30KB.txt");
  f->swap_host = prefix.HostOnC("tmp/floor_30KB.swap");
  WriteFile(f->host, f->bank.content);
  WriteFile(f->floor_host, f->bank.content);
  const size_t mid = f->bank.middle();
  const std::string key = f->bank.keys[mid];
  const std::string value = f->bank.values[mid];
  // A value of the same length that differs in its last character, as a counter would.
  std::string other = value;
  other.back() = other.back() == 'x' ? 'y' : 'x';
  const std::string longer = value + " and a longer tail";
  const std::string size = "/30KB";

  auto restore = [f] { WriteFile(f->host, f->bank.content); };
  auto restore_floor = [f] { WriteFile(f->floor_host, f->bank.content); };
  auto check = [](benchmark::State& state, const std::string& got, const std::string& want) {
    if (got != want) state.SkipWithError(("wrong value: " + got).c_str());
  };

  Register("floor/stat" + size, [f](benchmark::State& state) {
    TimeEach(state, Nothing, [&] { FloorStat(f->floor_host); });
  });
  Register("engine/Query cache hit" + size, [=, &engine](benchmark::State& state) {
    restore();
    engine.data.Query(f->name, key);
    std::string got;
    TimeEach(state, Nothing, [&] { got = engine.data.Query(f->name, key); });
    check(state, got, value);
  });

  Register("floor/read to middle line" + size, [f, mid](benchmark::State& state) {
    TimeEach(
        state, [&] { Touch(f->floor_host); },
        [&] { FloorReadTo(f->floor_host, f->bank.BytesThrough(mid), f->buffer); });
  });
  Register("engine/Query middle key, file changed" + size, [=, &engine](benchmark::State& state) {
    restore();
    std::string got;
    TimeEach(
        state, [&] { Touch(f->host); }, [&] { got = engine.data.Query(f->name, key); });
    check(state, got, value);
  });

  Register("floor/read to middle line + pwrite" + size, [=](benchmark::State& state) {
    restore_floor();
    bool flip = false;
    TimeEach(state, Nothing, [&] {
      flip = !flip;
      FloorReadToAndWrite(f->floor_host, f->bank.BytesThrough(mid), f->buffer,
                          f->bank.ValueOffset(mid), flip ? other : value);
    });
  });
  Register("engine/Set by inscription" + size, [=, &engine](benchmark::State& state) {
    restore();
    bool flip = false;
    TimeEach(state, Nothing, [&] {
      flip = !flip;
      engine.data.Set(f->name, key, flip ? other : value);
    });
    if (ReadFile(f->host).find(key + "=" + (flip ? other : value) + "\r\n") == std::string::npos) {
      state.SkipWithError("the file does not hold the value last set");
    }
  });

  // The same inscription when another program changed the file since the last Set (its time
  // only): the line's known place cannot be trusted and the file is searched.
  Register("engine/Set by inscription, file changed" + size, [=, &engine](benchmark::State& state) {
    restore();
    bool flip = false;
    TimeEach(
        state, [&] { Touch(f->host); },
        [&] {
          flip = !flip;
          engine.data.Set(f->name, key, flip ? other : value);
        });
    if (ReadFile(f->host).find(key + "=" + (flip ? other : value) + "\r\n") == std::string::npos) {
      state.SkipWithError("the file does not hold the value last set");
    }
  });

  Register("floor/append" + size, [=](benchmark::State& state) {
    restore_floor();
    const std::string line = "NewKey=a new value\r\n";
    TimeEach(
        state, [&] { TruncateFile(f->floor_host, f->bank.content.size()); },
        [&] { FloorAppend(f->floor_host, line); });
    TruncateFile(f->floor_host, f->bank.content.size());
  });
  Register("engine/Set by appending" + size, [=, &engine](benchmark::State& state) {
    restore();
    TimeEach(
        state, [&] { TruncateFile(f->host, f->bank.content.size()); },
        [&] { engine.data.Set(f->name, "NewKey", "a new value"); });
    restore();
  });

  Register("floor/rewrite" + size, [=](benchmark::State& state) {
    const size_t from = mid == 0 ? 0 : f->bank.line_ends[mid - 1];
    const std::string tail = key + "=" + longer + "\r\n";
    TimeEach(state, restore_floor, [&] {
      FloorRewrite(f->floor_host, f->swap_host, from, f->bank.line_ends[mid], tail, f->buffer);
    });
  });
  Register("engine/Set by the standard method" + size, [=, &engine](benchmark::State& state) {
    TimeEach(state, restore, [&] { engine.data.Set(f->name, key, longer); });
    restore();
  });
  // The same through the real file system: the rewrite waits for the disk, as it always does.
  // The restore is put on the disk untimed, so that the flush times the rewrite's own writes.
  Register("engine/Set by the standard method, flushed" + size,
           [=, &flushed](benchmark::State& state) {
             TimeEach(
                 state,
                 [&] {
                   restore();
                   SyncToDisk(f->host);
                 },
                 [&] { flushed.data.Set(f->name, key, longer); });
             restore();
           });
}

#if TOVIK_BENCH_SKETCH
// The sketch of the same work with the same format (see sketch.h), on a file of its own: what
// the engine could reach. Built where the sketch is (not on Windows: see bench/CMakeLists.txt).
void RegisterSketch(const Prefix& prefix) {
  auto f = std::make_shared<EngineFiles>();
  f->host = prefix.HostOnC("bench/sketch_30KB.txt");
  WriteFile(f->host, f->bank.content);
  auto sketch = std::make_shared<Sketch>();
  const size_t mid = f->bank.middle();
  const std::string key = f->bank.keys[mid];
  const std::string value = f->bank.values[mid];
  std::string other = value;
  other.back() = other.back() == 'x' ? 'y' : 'x';
  auto check = [](benchmark::State& state, const std::string& got, const std::string& want) {
    if (got != want) state.SkipWithError(("wrong value: " + got).c_str());
  };

  Register("sketch/Query cache hit/30KB", [=](benchmark::State& state) {
    WriteFile(f->host, f->bank.content);  // repetitions interleave with the inscription's
    std::string got = sketch->CachedQuery(f->host, key);
    TimeEach(state, Nothing, [&] { got = sketch->CachedQuery(f->host, key); });
    check(state, got, value);
  });
  Register("sketch/Query middle key, file changed/30KB", [=](benchmark::State& state) {
    WriteFile(f->host, f->bank.content);
    std::string got;
    TimeEach(
        state, [&] { Touch(f->host); }, [&] { got = sketch->CachedQuery(f->host, key); });
    check(state, got, value);
  });
  Register("sketch/Set by inscription/30KB", [=](benchmark::State& state) {
    bool flip = false;
    bool ok = true;
    TimeEach(state, Nothing, [&] {
      flip = !flip;
      FloorStat(f->host);  // the write-cache check
      ok = sketch->Inscribe(f->host, key, flip ? other : value) && ok;
    });
    if (!ok) state.SkipWithError("inscription failed");
    check(state, sketch->Query(f->host, key), flip ? other : value);
  });
}
#endif

// The features databank the conversation loop walks: 30 feature lines, asked for line 1, 2,
// ... until the key comes back blank (31 calls).
void RegisterLineWalk(const Prefix& prefix, Engine& engine) {
  const std::string name = "C:\\bench\\Features.Tovik.txt";
  const std::string host = prefix.HostOnC("bench/Features.Tovik.txt");
  std::string content;
  for (int i = 1; i <= 30; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "Show feature number %d=DO FEATURE %d WITH ITS ACTION\r\n", i,
                  i);
    content += line;
  }
  WriteFile(host, content);

  auto walk = [name, &engine](benchmark::State& state) {
    int lines = 0;
    for (int i = 1;; ++i) {
      const qen::databank::DatabankEntry entry = engine.data.QueryByLineNumber(name, i);
      if (entry.Key.empty()) break;
      ++lines;
    }
    if (lines != 30) state.SkipWithError("the walk did not find 30 lines");
  };
  Register("engine/QueryByLineNumber walk, file unchanged/30 lines",
           [=](benchmark::State& state) { TimeEach(state, Nothing, [&] { walk(state); }); });
  Register("engine/QueryByLineNumber walk, file changed/30 lines", [=](benchmark::State& state) {
    TimeEach(
        state, [&] { Touch(host); }, [&] { walk(state); });
  });
  Register("engine/QueryByLineNumber one line, cached/30 lines",
           [=, &engine](benchmark::State& state) {
             engine.data.QueryByLineNumber(name, 15);
             TimeEach(state, Nothing, [&] {
               benchmark::DoNotOptimize(engine.data.QueryByLineNumber(name, 15).Key.data());
             });
           });
  Register(
      "engine/QueryByLineNumber one line, file changed/30 lines",
      [=, &engine](benchmark::State& state) {
        TimeEach(
            state, [&] { Touch(host); },
            [&] { benchmark::DoNotOptimize(engine.data.QueryByLineNumber(name, 15).Key.data()); });
      });
}

// AppendSerial of 1,000 values in a row into an empty databank: after the first search, the
// serial cache should make each append cost one Set.
void RegisterAppendSerial(const Prefix& prefix, Engine& engine) {
  const std::string name = "C:\\bench\\serials.txt";
  const std::string host = prefix.HostOnC("bench/serials.txt");
  Register("engine/AppendSerial x1000/empty databank", [=, &engine](benchmark::State& state) {
    TimeEach(
        state, [&] { WriteFile(host, ""); },
        [&] {
          for (int i = 0; i < 1000; ++i) engine.data.AppendSerial(name, "Item", "value of item");
        });
    if (engine.data.NextFreeSerial(name, "Item") != 1001) {
      state.SkipWithError("the list does not hold 1,000 values");
    }
  })->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace tovik::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tovik::bench::Prefix prefix;
  // The engine's own work, its flushes taken out (they are the disk's: the floors make none),
  // and the same engine as programs run it, where a rewrite waits for the disk.
  tovik::bench::Engine engine(prefix, false);
  tovik::bench::Engine flushed(prefix);
  tovik::bench::RegisterDatabankWork(prefix, engine, flushed);
#if TOVIK_BENCH_SKETCH
  tovik::bench::RegisterSketch(prefix);
#endif
  tovik::bench::RegisterLineWalk(prefix, engine);
  tovik::bench::RegisterAppendSerial(prefix, engine);
  tovik::bench::RegisterQueueBenchmarks(prefix, engine, &flushed);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
