// The shared benchmark support: the temporary prefix, the engine over it, generated files.
// What differs between systems is in floors_posix.cpp and floors_windows.cpp.
#include "bench/bench_support.h"

#include "bench/unflushed_file_system.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>

namespace tovik::bench {

Prefix::Prefix() {
  // A fresh folder of a random name in the system's temporary folder (TMPDIR, or the user's
  // temporary folder on Windows); create_directory tells whether this call made it.
  const std::filesystem::path base = std::filesystem::temp_directory_path();
  std::random_device random;
  for (int tries = 0;; ++tries) {
    char name[32];
    // The cast keeps 32 bits, so %08x gives exactly eight digits and the name, 20 characters and
    // its terminator, fits the buffer.
    const auto noise = static_cast<unsigned>(
        random() ^ std::chrono::steady_clock::now().time_since_epoch().count());
    std::snprintf(name, sizeof name, "tovik-bench-%08x", noise);
    const std::filesystem::path folder = base / name;
    if (std::filesystem::create_directory(folder)) {
      host_ = folder.string();
      break;
    }
    // Reached only when the name was already taken; the 101st such collision gives up.
    if (tries >= 100) throw std::runtime_error("no new folder could be made in " + base.string());
  }
  // HostOnC builds on host_, so this must follow the loop. These calls also create drive_c itself,
  // which the write of FileLoc below needs.
  std::filesystem::create_directories(HostOnC("bench"));
  std::filesystem::create_directories(HostOnC("tmp"));
  WriteFile(HostOnC("FileLoc"), "Temporary path=C:\\tmp\r\n");
}

Prefix::~Prefix() {
  // The overload with an error code does not throw on a failed removal; an exception leaving a
  // destructor would end the program.
  std::error_code ignored;
  std::filesystem::remove_all(host_, ignored);
}

std::string Prefix::HostOnC(const std::string& relative) const {
  std::string path = host_ + "/drive_c/" + relative;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  // The system's own separators ("\" on Windows), for the floors' calls.
  return std::filesystem::path(path).make_preferred().string();
}

// Members are initialised in the order the struct declares them, and each one here uses earlier
// ones: fs refers to an object that services or unflushed owns, and data and files work through
// fs. Moving a declaration would bind references to things not yet built.
Engine::Engine(const Prefix& prefix, bool flushes)
    : services(
          qen::platform::MakeServices(qen::platform::ServicesOptions::OnDrives(prefix.host()))),
      unflushed(flushes ? nullptr : std::make_unique<UnflushedFileSystem>(services->platform().fs)),
      fs(unflushed ? *unflushed : services->platform().fs),
      clock(services->platform().clock),
      env(services->platform().env),
      data(fs, clock, env),
      files(data, fs, clock, env) {
  data.InitDatabankAccess();
  files.InitInterfaceAccess();
}

size_t GeneratedDatabank::ValueOffset(size_t i) const {
  const size_t start = i == 0 ? 0 : line_ends[i - 1];
  return start + keys[i].size() + 1;
}

GeneratedDatabank GenerateDatabank(size_t approximate_bytes) {
  GeneratedDatabank bank;
  char key[32];
  char value[64];
  // Whole lines only, so the size is passed by less than one line: 1024 asked gives 20 lines, 1060
  // bytes.
  for (int i = 0; bank.content.size() < approximate_bytes; ++i) {
    std::snprintf(key, sizeof key, "Key%05d", i);
    std::snprintf(value, sizeof value, "Value of key %05d in a generated databank", i);
    bank.keys.emplace_back(key);
    bank.values.emplace_back(value);
    bank.content += key;
    bank.content += '=';
    bank.content += value;
    bank.content += "\r\n";
    bank.line_ends.push_back(bank.content.size());
  }
  return bank;
}

GeneratedQueue GenerateQueue(int entries) {
  GeneratedQueue queue;
  queue.entry_text = "SET SOURCE = 192.168.0.7\r\nCHECKS UP";
  queue.entry_bytes = std::string(qen::interface_files::kEntryHeader) +
                      "12-24-2003 14:03:27.4609375\r\n" + queue.entry_text + "\r\n";
  for (int i = 0; i < entries; ++i) queue.content += queue.entry_bytes;
  // Without entries this is 0, the end of the empty content.
  queue.top_entry_end = entries > 1 ? queue.entry_bytes.size() : queue.content.size();
  return queue;
}

// With manual time the body must report each iteration's time itself, as TimeEach does.
benchmark::internal::Benchmark* Register(const std::string& name,
                                         std::function<void(benchmark::State&)> body) {
  return benchmark::RegisterBenchmark(name.c_str(), std::move(body))
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
}

}  // namespace tovik::bench
