// The same work on the same generated databanks (about 1 KB, 30 KB and 1 MB) with this
// project's engine, the INI libraries a user would pick instead, SQLite, and the floor; and the
// queue work beside a SQLite table used as a queue.
//
// The writes once more on the 30 KB databank with each durability setting: this project's
// engine in normal and in full durability, SQLite with synchronous=NORMAL and FULL in both
// journal modes.
//
// Names: "compare/<work>/<size>/<contestant>", "durability/<work>/30KB/<contestant>" and
// "queue/<operation>/<entries>/<contestant>". Every contestant works on its own copy of the
// databank; writes are undone between iterations, untimed, so each iteration meets the same file.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_support.h"
#include "bench/compare_contestants.h"
#include "bench/queue_work.h"
#include "platform/durability.h"

namespace tovik::bench {
namespace {

class TovikContestant : public FileContestant {
 public:
  // settle: the untimed restores wait for the disk, so that a flush in the timed work does not
  // carry their writeback too (the durability rows, where the work flushes).
  TovikContestant(Engine& engine, std::string name, std::string host, std::string content,
                  bool settle = false)
      : FileContestant(std::move(host), std::move(content)),
        engine_(engine),
        name_(std::move(name)),
        settle_(settle) {}
  const char* name() const override { return "Tovik"; }

  void Restore(const std::string& key, const std::string& value) override {
    FileContestant::Restore(key, value);
    if (settle_) SyncToDisk(host_);
  }

  std::string FreshRead(const std::string& key) override { return engine_.data.Query(name_, key); }
  std::string RepeatedRead(const std::string& key) override {
    return engine_.data.Query(name_, key);
  }
  void UpdateSameLength(const std::string& key, const std::string& value) override {
    engine_.data.Set(name_, key, value);
  }
  void Remove(const std::string& key) override { engine_.data.RemoveEntry(name_, key); }
  void UndoAppend(const std::string&, const std::string&) override {
    CutAppended();
    if (settle_) SyncToDisk(host_);
  }

 private:
  Engine& engine_;
  std::string name_;
  bool settle_;
};

// The least a program can do: read up to the key's line, stat, write the changed bytes in place,
// rewrite through a swap file, append.
class FloorContestant : public FileContestant {
 public:
  FloorContestant(std::string host, std::string swap_host, const GeneratedDatabank& bank)
      : FileContestant(std::move(host), bank.content),
        swap_host_(std::move(swap_host)),
        bank_(bank) {
    for (size_t i = 0; i < bank.keys.size(); ++i) index_.emplace(bank.keys[i], static_cast<int>(i));
  }
  const char* name() const override { return "floor"; }
  bool gives_values() const override { return false; }

  std::string FreshRead(const std::string& key) override {
    const int i = Index(key);
    FloorReadTo(host_, i < 0 ? bank_.content.size() : bank_.BytesThrough(i), buffer_);
    return i < 0 ? std::string() : bank_.values[i];
  }
  std::string RepeatedRead(const std::string& key) override {
    FloorStat(host_);
    const int i = Index(key);
    return i < 0 ? std::string() : bank_.values[i];
  }
  void UpdateSameLength(const std::string& key, const std::string& value) override {
    const int i = Index(key);
    FloorReadToAndWrite(host_, bank_.BytesThrough(i), buffer_, bank_.ValueOffset(i), value);
  }
  void UpdateLonger(const std::string& key, const std::string& value) override {
    Rewrite(key, key + "=" + value + "\r\n");
  }
  void Remove(const std::string& key) override { Rewrite(key, ""); }
  void Append(const std::string& key, const std::string& value) override {
    FloorAppend(host_, key + "=" + value + "\r\n");
  }
  void UndoAppend(const std::string&, const std::string&) override { CutAppended(); }

 private:
  // Where the key's line is, looked up in a table made once, so that the floor measures the
  // file work alone.
  int Index(const std::string& key) const {
    auto found = index_.find(key);
    return found == index_.end() ? -1 : found->second;
  }
  void Rewrite(const std::string& key, const std::string& tail) {
    const int i = Index(key);
    const size_t from = i == 0 ? 0 : bank_.line_ends[i - 1];
    FloorRewrite(host_, swap_host_, from, bank_.line_ends[i], tail, buffer_);
  }

  std::string swap_host_;
  const GeneratedDatabank& bank_;
  std::unordered_map<std::string, int> index_;
  std::string buffer_;
};

struct SizeSetup {
  GeneratedDatabank bank;
  std::vector<std::shared_ptr<Contestant>> contestants;
};

// The durability rows' engines (each reads the setting once, when it is made) and databank.
struct DurabilitySetup {
  std::unique_ptr<Engine> normal, full;
  GeneratedDatabank bank;
};

void Check(benchmark::State& state, const Contestant& c, const std::string& got,
           const std::string& want) {
  if (c.gives_values() && got != want)
    state.SkipWithError(("unexpected value [" + got + "]").c_str());
}

// The four writes, registered as "<group>/<work><suffix>".
void RegisterWrites(const std::string& group, const std::string& suffix,
                    const GeneratedDatabank& bank, std::shared_ptr<Contestant> c) {
  const size_t mid = bank.middle();
  const std::string middle = bank.keys[mid];
  const std::string value = bank.values[mid];
  std::string same = value;
  same.back() = same.back() == 'x' ? 'y' : 'x';
  const std::string longer = value + " and a longer tail";

  Register(group + "/update, same length" + suffix, [=](benchmark::State& state) {
    bool flip = false;
    TimeEach(state, Nothing, [&] {
      flip = !flip;
      c->UpdateSameLength(middle, flip ? same : value);
    });
    c->Restore(middle, value);
    Check(state, *c, c->FreshRead(middle), value);
  });
  Register(group + "/update, longer value" + suffix, [=](benchmark::State& state) {
    TimeEach(
        state, [&] { c->Restore(middle, value); }, [&] { c->UpdateLonger(middle, longer); });
    Check(state, *c, c->FreshRead(middle), longer);
    c->Restore(middle, value);
  });
  Register(group + "/update, removal" + suffix, [=](benchmark::State& state) {
    TimeEach(
        state, [&] { c->Restore(middle, value); }, [&] { c->Remove(middle); });
    Check(state, *c, c->FreshRead(middle), "");
    c->Restore(middle, value);
  });
  Register(group + "/append of a new key" + suffix, [=](benchmark::State& state) {
    c->Restore(middle, value);
    bool appended = false;
    TimeEach(
        state,
        [&] {
          if (appended) c->UndoAppend(middle, value);
        },
        [&] {
          c->Append("NewKey", "a new value");
          appended = true;
        });
    Check(state, *c, c->FreshRead("NewKey"), "a new value");
    c->Restore(middle, value);
  });
}

void RegisterContestant(const std::string& size, const GeneratedDatabank& bank,
                        std::shared_ptr<Contestant> c) {
  const std::string suffix = "/" + size + "/" + c->name();
  const size_t mid = bank.middle();
  const std::string middle = bank.keys[mid];
  const std::string value = bank.values[mid];

  struct Read {
    const char* work;
    std::string key;
    std::string want;
  };
  const Read reads[] = {{"fresh read, first key", bank.keys.front(), bank.values.front()},
                        {"fresh read, middle key", middle, value},
                        {"fresh read, missing key", "NoSuchKey", ""}};
  for (const Read& r : reads) {
    Register(std::string("compare/") + r.work + suffix, [c, r](benchmark::State& state) {
      std::string got;
      TimeEach(
          state, [&] { c->Changed(); }, [&] { got = c->FreshRead(r.key); });
      Check(state, *c, got, r.want);
    });
  }
  Register("compare/repeated read, middle key" + suffix, [=](benchmark::State& state) {
    std::string got = c->RepeatedRead(middle);
    TimeEach(state, Nothing, [&] { got = c->RepeatedRead(middle); });
    Check(state, *c, got, value);
  });
  if (c->can_write()) RegisterWrites("compare", suffix, bank, c);
}

// An engine made with QEN_DURABILITY set to setting (unset when null); the variable goes back
// to what it was as soon as the engine is made, so that no other engine of the run sees it.
std::unique_ptr<Engine> EngineWithDurability(const Prefix& prefix, const char* setting) {
  const char* variable = qen::platform::kDurabilityVariable;
  const char* before = std::getenv(variable);
  const std::optional<std::string> saved =
      before != nullptr ? std::optional<std::string>(before) : std::nullopt;
  if (setting != nullptr) {
    setenv(variable, setting, 1);
  } else {
    unsetenv(variable);
  }
  auto engine = std::make_unique<Engine>(prefix);
  if (saved) {
    setenv(variable, saved->c_str(), 1);
  } else {
    unsetenv(variable);
  }
  return engine;
}

void RegisterDurability(const Prefix& prefix, DurabilitySetup& setup) {
  setup.normal = EngineWithDurability(prefix, nullptr);
  setup.full = EngineWithDurability(prefix, "full");
  setup.bank = GenerateDatabank(30 * 1024);
  const GeneratedDatabank& bank = setup.bank;
  auto tovik = [&](Engine& engine, const std::string& who) {
    return std::make_shared<TovikContestant>(engine, "C:\\bench\\durability_" + who + ".txt",
                                             prefix.HostOnC("bench/durability_" + who + ".txt"),
                                             bank.content, true);
  };
  auto sqlite = [&](const std::string& who, bool wal, SqliteSync sync) {
    return std::shared_ptr<Contestant>(
        MakeSqlite(prefix.HostOnC("bench/durability_" + who + ".db"), wal, bank, sync));
  };
  const std::pair<const char*, std::shared_ptr<Contestant>> contestants[] = {
      {"Tovik normal", tovik(*setup.normal, "tovik_normal")},
      {"Tovik full", tovik(*setup.full, "tovik_full")},
      {"SQLite NORMAL", sqlite("sqlite_normal", false, SqliteSync::kNormal)},
      {"SQLite FULL", sqlite("sqlite_full", false, SqliteSync::kFull)},
      {"SQLite WAL NORMAL", sqlite("sqlite_wal_normal", true, SqliteSync::kNormal)},
      {"SQLite WAL FULL", sqlite("sqlite_wal_full", true, SqliteSync::kFull)},
  };
  for (const auto& [label, c] : contestants) {
    RegisterWrites("durability", std::string("/30KB/") + label, bank, c);
  }
}

// The file system that holds path, from the mount table: "ext4 on /dev/vda, mounted at /".
// A flush costs nothing on tmpfs, so the durability rows mean something only on a disk.
std::string FileSystemOf(const std::string& path) {
  std::error_code ignored;
  const std::string real = std::filesystem::canonical(path, ignored).string();
  std::ifstream mounts("/proc/self/mounts");
  std::string device, point, type, rest, best_point, best = "unknown";
  while (mounts >> device >> point >> type && std::getline(mounts, rest)) {
    const bool holds = point == "/" || real == point || real.rfind(point + "/", 0) == 0;
    // The longest mount point that holds the path; a later mount over the same point wins.
    if (holds && point.size() >= best_point.size()) {
      best_point = point;
      best = type + " on " + device + ", mounted at " + point;
    }
  }
  return best;
}

void RegisterAll(const Prefix& prefix, Engine& engine, std::vector<SizeSetup>& setups) {
  setups.reserve(std::size(kSizes));
  for (const SizeCase& size : kSizes) {
    SizeSetup& setup = setups.emplace_back();
    setup.bank = GenerateDatabank(size.bytes);
  }
  for (size_t s = 0; s < std::size(kSizes); ++s) {
    const std::string label = kSizes[s].label;
    SizeSetup& setup = setups[s];
    const GeneratedDatabank& bank = setup.bank;
    const std::string grouped = "[g]\r\n" + bank.content;
    auto file = [&](const std::string& who, const char* ext) {
      return prefix.HostOnC("bench/" + label + "_" + who + ext);
    };
    setup.contestants = {
        std::make_shared<TovikContestant>(engine, "C:\\bench\\" + label + "_tovik.txt",
                                          file("tovik", ".txt"), bank.content),
        MakeGKeyFile(file("gkeyfile", ".ini"), grouped),
        MakeQSettings(file("qsettings", ".ini"), grouped),
        MakeInih(file("inih", ".ini"), grouped),
        MakeIniparser(file("iniparser", ".ini"), grouped),
        MakeSqlite(file("sqlite", ".db"), false, bank),
        MakeSqlite(file("sqlite_wal", ".db"), true, bank),
        std::make_shared<FloorContestant>(file("floor", ".txt"), prefix.HostOnC("tmp/floor.swap"),
                                          bank),
    };
    for (auto& c : setup.contestants) RegisterContestant(label, bank, c);
  }
  RegisterQueueBenchmarks(prefix, engine);
  RegisterSqliteQueueBenchmarks(prefix);
}

}  // namespace
}  // namespace tovik::bench

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  tovik::bench::Prefix prefix;
  // As no other contestant here waits for the disk, neither do ours: the flushes of its rewrites
  // are taken out (what they cost is the durability section's).
  tovik::bench::Engine engine(prefix, false);
  std::vector<tovik::bench::SizeSetup> setups;
  tovik::bench::RegisterAll(prefix, engine, setups);
  tovik::bench::DurabilitySetup durability;
  tovik::bench::RegisterDurability(prefix, durability);
  benchmark::AddCustomContext("durability_files", prefix.HostOnC("bench"));
  benchmark::AddCustomContext("durability_file_system",
                              tovik::bench::FileSystemOf(prefix.HostOnC("bench")));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
