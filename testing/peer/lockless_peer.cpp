// A program of the family that takes no lock, for the multi-process tests: it appends with a
// plain open, write and close, and rewrites a databank guarded by the swap file alone, the way
// the family's other programs do. It knows nothing of this project's locks, journals or late
// files, and uses nothing but the standard library. Paths are the host's.
//
//   lockless_peer append FILE PREFIX FIRST COUNT
//       COUNT lines "PREFIX<n>=v<n>", n from FIRST, each in an opening of its own.
//   lockless_peer hold FILE PREFIX FIRST COUNT PAUSE_MS
//       the same lines through one opening held for the whole run, each line flushed as it is
//       written, with a pause after each (a writer that keeps its file open). Lines are never
//       flushed in pieces: beside other appenders a half line is joined with theirs whoever
//       they are, so no program of the family writes so.
//   lockless_peer entries FILE PREFIX FIRST COUNT
//       COUNT queue entries, a header and the line "PREFIX<n>", each in an opening of its own.
//   lockless_peer messages FILE PREFIX FIRST COUNT TEXT
//       COUNT messages as the family's shell writes them: an entry whose body is the line
//       "SET SOURCE = PREFIX<n>" and the line TEXT, each in an opening of its own.
//   lockless_peer hold-entries FILE PREFIX FIRST COUNT PAUSE_MS
//       the same entries through one opening held for the whole run, each flushed whole.
//   lockless_peer rewrite FILE SWAP KEY PREFIX COUNT
//       COUNT rewrites of FILE setting KEY to "PREFIX<n>" by the family's standard method: wait
//       while SWAP exists (deleting it after 7 s), move FILE to SWAP, open FILE for appending
//       (creating it, or opening one another program created since), copy every line of SWAP
//       but KEY's entries, blank lines and lines beginning or ending with "=", append the entry,
//       delete SWAP.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

namespace {

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool WriteAll(std::FILE* file, const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

// An append as the family makes it; tried again while the file is held (on Windows a rename in
// progress refuses openings for a moment).
bool AppendOnce(const std::string& path, const std::string& bytes) {
  for (int tries = 0; tries < 2000; ++tries) {
    if (std::FILE* file = std::fopen(path.c_str(), "ab")) {
      const bool ok = WriteAll(file, bytes);
      return std::fclose(file) == 0 && ok;
    }
    Pause(1);
  }
  return false;
}

std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

bool SameKey(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool Rewrite(const std::string& path, const std::string& swap, const std::string& key,
             const std::string& value) {
  std::error_code error;
  // A rename that fails (another program took the swap name first, or moved the databank away
  // for a moment) ends the family's Set with a failure; this peer tries again instead.
  for (int tries = 0;; ++tries) {
    auto waiting_since = std::chrono::steady_clock::now();
    while (std::filesystem::exists(swap, error)) {
      if (std::chrono::steady_clock::now() - waiting_since > std::chrono::seconds(7)) {
        std::cerr << "swap stood 7 s\n";
        std::remove(swap.c_str());
        waiting_since = std::chrono::steady_clock::now();
      }
      Pause(1);
    }
    if (std::rename(path.c_str(), swap.c_str()) == 0) break;
    if (tries > 2000) return false;
    Pause(1);
  }
  std::FILE* in = std::fopen(swap.c_str(), "rb");
  std::FILE* out = std::fopen(path.c_str(), "ab");
  if (in == nullptr || out == nullptr) return false;
  std::string line;
  auto copy_line = [&] {
    const std::string trimmed = Trim(line);
    const size_t equals = line.find('=');
    const bool keyed = equals != std::string::npos && SameKey(Trim(line.substr(0, equals)), key);
    if (!trimmed.empty() && trimmed.front() != '=' && trimmed.back() != '=' && !keyed) {
      WriteAll(out, line + "\r\n");
    }
    line.clear();
  };
  for (int c; (c = std::fgetc(in)) != EOF;) {
    if (c == '\r' || c == '\n') {
      if (c == '\r') {
        const int next = std::fgetc(in);
        if (next != '\n' && next != EOF) std::ungetc(next, in);
      }
      copy_line();
    } else {
      line += static_cast<char>(c);
    }
  }
  if (!line.empty()) copy_line();
  WriteAll(out, key + "=" + value + "\r\n");
  std::fclose(in);
  std::fclose(out);
  if (std::remove(swap.c_str()) != 0) std::perror(("remove " + swap).c_str());
  return true;
}

int Usage() {
  std::cerr << "usage: lockless_peer append|hold|entries|rewrite ...\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6) return Usage();
  const std::string mode = argv[1];
  const std::string path = argv[2];
  if (mode == "rewrite") {
    if (argc < 7) return Usage();
    const int count = std::atoi(argv[6]);
    for (int n = 0; n < count; ++n) {
      if (!Rewrite(path, argv[3], argv[4], argv[5] + std::to_string(n))) {
        std::cerr << "rewrite " << n << " failed\n";
        return 1;
      }
    }
    return 0;
  }
  const std::string prefix = argv[3];
  const int first = std::atoi(argv[4]);
  const int count = std::atoi(argv[5]);
  if (mode == "append" || mode == "entries" || (mode == "messages" && argc >= 7)) {
    for (int n = first; n < first + count; ++n) {
      const std::string bytes =
          mode == "append" ? prefix + std::to_string(n) + "=v" + std::to_string(n) + "\r\n"
          : mode == "entries"
              ? "--- Entry by a lockless peer\r\n" + prefix + std::to_string(n) + "\r\n"
              : "--- Entry by a lockless peer\r\nSET SOURCE = " + prefix + std::to_string(n) +
                    "\r\n" + argv[6] + "\r\n";
      if (!AppendOnce(path, bytes)) {
        std::cerr << "append " << n << " failed\n";
        return 1;
      }
    }
    return 0;
  }
  if ((mode == "hold" || mode == "hold-entries") && argc >= 7) {
    const int pause = std::atoi(argv[6]);
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (file == nullptr) return 1;
    for (int n = first; n < first + count; ++n) {
      WriteAll(file, mode == "hold" ? prefix + std::to_string(n) + "=v" + std::to_string(n) + "\r\n"
                                    : "--- Entry by a lockless peer\r\n" + prefix +
                                          std::to_string(n) + "\r\n");
      std::fflush(file);
      Pause(pause);
    }
    return std::fclose(file) == 0 ? 0 : 1;
  }
  return Usage();
}
