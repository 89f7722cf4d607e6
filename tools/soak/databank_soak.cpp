// databank_soak: the processes of scripts/soak.sh. Writers set and remove their own keys of one
// databank (values of changing length, so that appending, inscription and rewrites all run) and
// journal each operation before ("B") and after ("A") it; readers query a key that nobody ever
// removes; the checker compares the databank left at the end with the journals. A journal line
// "P PREFIX COUNT" says that a program taking no lock (scripts/soak.sh runs the test peer and a
// shell's >>) appended the lines PREFIX + n + "=v" + n for n below COUNT: each must be there.
//
//   databank_soak init    BANK
//   databank_soak writer  BANK SLOT SECONDS JOURNAL
//   databank_soak reader  BANK SECONDS REPORT
//   databank_soak check   BANK JOURNAL_DIR REPORT_DIR
//
// BANK is a Windows path under QEN_PREFIX; JOURNAL, REPORT and the folders are host paths.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <qen/databank.h>
#include <qen/platform/services.h>

namespace {

constexpr const char* kStableKey = "STABLE";
constexpr const char* kStableValue = "never-removed";
constexpr int kKeysPerWriter = 6;

using Clock = std::chrono::steady_clock;

std::string Key(int slot, int k) {
  std::string key(1, 'K');
  key += std::to_string(slot);
  key += '_';
  key += std::to_string(k);
  return key;
}

int Init(qen::databank::Databank& db, const std::string& bank) {
  db.Set(bank, kStableKey, kStableValue);
  return 0;
}

int Writer(qen::databank::Databank& db, const std::string& bank, int slot, double seconds,
           const std::string& journal_path) {
  std::ofstream journal(journal_path, std::ios::app);
  std::mt19937 random(std::random_device{}());
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  // Each incarnation marks its values, so that the checker can tell them apart.
  const std::string mark = std::to_string(random() % 100000);
  for (long n = 0; Clock::now() < end; ++n) {
    const std::string key = Key(slot, static_cast<int>(random() % kKeysPerWriter));
    const bool remove = random() % 4 == 0;
    const std::string value =
        remove ? "" : "v" + mark + "n" + std::to_string(n) + std::string(random() % 24, 'x');
    journal << "B " << key << " " << value << std::endl;
    const auto began = Clock::now();
    if (remove) {
      db.RemoveEntry(bank, key);
    } else {
      db.Set(bank, key, value);
    }
    journal << "A " << key << " " << value << std::endl;
    // A long operation most often waited out a swap file that a killed rewrite left: where
    // locks are not trusted (a share), the family's rule gives it its seconds first.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    if (took.count() >= 1000) journal << "W " << key << " " << took.count() << std::endl;
  }
  return 0;
}

int Reader(qen::databank::Databank& db, const std::string& bank, double seconds,
           const std::string& report_path) {
  long reads = 0;
  long empty = 0;
  long no_databank = 0;  // of the empty answers: no databank found at all
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  std::string wrong;
  if (std::getenv("SOAK_READER_LOG")) db.TrimDatabankLog(false);
  while (Clock::now() < end) {
    ++reads;
    const qen::databank::Lookup answer = db.LookUp(bank, kStableKey);
    if (answer.value != kStableValue) {
      ++empty;
      if (answer.presence == qen::databank::Presence::kNoDatabank) ++no_databank;
      if (wrong.empty()) wrong = "[" + answer.value + "]";
    }
  }
  std::ofstream(report_path) << reads << " " << empty << " " << no_databank << " " << wrong << "\n";
  return 0;
}

struct KeyHistory {
  std::string acked;                // the last acknowledged value ("" removed or never set)
  std::set<std::string> in_flight;  // begun after it and never acknowledged
  bool touched = false;
};

int Check(qen::platform::FileSystem& fs, qen::databank::Databank& db, const std::string& bank,
          const std::string& journal_dir, const std::string& report_dir) {
  namespace fsys = std::filesystem;
  int violations = 0;
  // Of them, by kind (only the first 20 are named).
  long keys_lost = 0;  // acknowledged values not found
  long torn = 0;       // lines of ours torn, doubled or malformed; a databank cut short
  auto fail = [&](const std::string& what) {
    ++violations;
    if (violations <= 20) std::cout << "VIOLATION: " << what << "\n";
  };

  // A writer killed inside a rewrite may have left the databank under its swap name, or its
  // old content there after the rewrite was done: the next rewrite deals with it, as in any
  // program of the family (this one removes a key that nobody wrote).
  db.RemoveEntry(bank, "SOAK CHECK");

  std::map<std::string, KeyHistory> expected;
  std::map<std::string, long> peer_lines;  // by the key prefix of a lockless peer
  long acked_ops = 0;
  long begun_ops = 0;
  long slow_ops = 0;
  long slowest_ms = 0;
  for (const auto& entry : fsys::directory_iterator(journal_dir)) {
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string kind, key, value;
      fields >> kind >> key;
      std::getline(fields, value);
      if (!value.empty() && value[0] == ' ') value.erase(0, 1);
      if (kind == "P") {
        // Lines that a program taking no lock appended: key + n "=v" + n, for n below value.
        peer_lines[key] = std::stol(value);
        continue;
      }
      if (kind == "W") {
        ++slow_ops;
        slowest_ms = std::max(slowest_ms, std::stol(value));
        continue;
      }
      KeyHistory& h = expected[key];
      h.touched = true;
      if (kind == "A") {
        h.acked = value;
        h.in_flight.clear();
        ++acked_ops;
      } else {
        h.in_flight.insert(value);
        ++begun_ops;
      }
    }
  }

  const std::string host = fs.HostPath(bank);
  std::ifstream file(host, std::ios::binary);
  const std::string content((std::istreambuf_iterator<char>(file)), {});
  std::map<std::string, std::string> first_value;
  std::map<std::string, int> line_count;
  // Lines that no program wrote as they stand: judged once the lost lines are known.
  std::vector<std::pair<std::string, std::string>> odd_lines;  // the line, what is wrong
  long lines = 0;
  size_t start = 0;
  if (!content.empty() && content.size() < 2) {
    ++torn;
    fail("databank shorter than one line");
  }
  if (!content.empty() && content.compare(content.size() - 2, 2, "\r\n") != 0) {
    ++torn;
    fail("databank does not end with CR LF");
  }
  while (start < content.size()) {
    size_t end = content.find("\r\n", start);
    if (end == std::string::npos) end = content.size();
    const std::string line = content.substr(start, end - start);
    start = end + 2;
    ++lines;
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0 || line.find_first_of("\r\n") != std::string::npos) {
      odd_lines.emplace_back(line, "malformed line [" + line + "]");
      continue;
    }
    if (++line_count[line] == 2) {
      ++torn;
      fail("duplicate line [" + line + "]");
    }
    const std::string key = line.substr(0, eq);
    const size_t dash = key.find('-');
    const bool peers = dash != std::string::npos && peer_lines.count(key.substr(0, dash + 1));
    if (key != kStableKey && !expected.count(key) && !peers) {
      odd_lines.emplace_back(line, "line of a key nobody wrote [" + line + "]");
    }
    std::string value = line.substr(eq + 1);
    value.erase(value.find_last_not_of(' ') + 1);  // inscription pads with blanks
    first_value.emplace(key, value);
  }
  if (first_value[kStableKey] != kStableValue) {
    ++keys_lost;
    fail("the never-removed key is gone");
  }
  long peer_written = 0, peer_lost = 0;
  std::vector<std::string> lost_lines;
  for (const auto& [prefix, count] : peer_lines) {
    for (long n = 0; n < count; ++n) {
      ++peer_written;
      const std::string line = prefix + std::to_string(n) + "=v" + std::to_string(n);
      if (line_count[line] != 0) continue;
      lost_lines.push_back(line);
      if (++peer_lost <= 20) fail("appended line lost [" + line + "]");
    }
  }
  if (peer_lost > 20) fail(std::to_string(peer_lost) + " appended lines lost in all");
  // Where a file system does not keep appends apart (two FUSE mounts of one folder, each
  // appending at the end it knows), two programs that take no lock can write over each other's
  // line: what is left is the tail of a lost line, or the head of a lost line with another of
  // their lines (or its tail) written over the rest. That is theirs, not ours; told apart.
  long peers_torn = 0;
  // Whether the text is the end of a line that a program taking no lock wrote ("P-n=vn").
  const auto ends_a_peer_line = [&](std::string_view text) {
    const size_t v = text.rfind("=v");
    if (v == std::string_view::npos || v + 2 == text.size()) return false;
    const std::string_view n = text.substr(v + 2);
    if (n.size() > 9 || n.find_first_not_of("0123456789") != std::string_view::npos) return false;
    const long number = std::stol(std::string(n));
    return std::any_of(peer_lines.begin(), peer_lines.end(), [&](const auto& peer) {
      return number < peer.second &&
             (peer.first + std::string(n) + "=v" + std::string(n)).ends_with(text);
    });
  };
  for (const auto& [line, what] : odd_lines) {
    const bool torn_by_peers =
        std::any_of(lost_lines.begin(), lost_lines.end(), [&](const std::string& lost) {
          if (lost.size() > line.size() && lost.ends_with(line)) return true;
          for (size_t head = 1; head < lost.size() && head < line.size(); ++head) {
            if (line.compare(0, head, lost, 0, head) != 0) break;
            if (ends_a_peer_line(std::string_view(line).substr(head))) return true;
          }
          return false;
        });
    if (torn_by_peers) {
      ++peers_torn;
      std::cout << "TORN BY PEERS: " << what << "\n";
    } else {
      ++torn;
      fail(what);
    }
  }
  for (const auto& [key, h] : expected) {
    const auto it = first_value.find(key);
    const std::string found = it == first_value.end() ? "" : it->second;
    if (found == h.acked || h.in_flight.count(found)) continue;
    ++keys_lost;
    fail("key " + key + " holds [" + found + "], acknowledged [" + h.acked + "]" +
         (h.acked.empty() ? " (removed)" : ""));
  }

  long reads = 0;
  long empty_reads = 0;
  long no_databank_reads = 0;
  for (const auto& entry : fsys::directory_iterator(report_dir)) {
    long r = 0, e = 0, n = 0;
    std::ifstream(entry.path()) >> r >> e >> n;
    reads += r;
    empty_reads += e;
    no_databank_reads += n;
  }
  if (empty_reads > 0) {
    fail(std::to_string(empty_reads) + " reads of the never-removed key empty (" +
         std::to_string(no_databank_reads) + " of them found no databank at all)");
  }

  // What the temporary directory and the databank's folder hold now.
  const std::string temp_host = fs.HostPath(db.DatabankTempDir());
  long swaps = 0, leftovers = 0, beside = 0;
  for (const auto& entry : fsys::directory_iterator(temp_host)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("DSP.", 0) != 0) continue;
    if (name.find(".leftover-") != std::string::npos) {
      ++leftovers;
    } else {
      ++swaps;
      fail("swap file left: " + name);
    }
  }
  const fsys::path bank_host(host);
  for (const auto& entry : fsys::directory_iterator(bank_host.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name != bank_host.filename().string() &&
        name.rfind(bank_host.filename().string() + ".", 0) == 0) {
      // The check's own rewrite above took in every late file (no writer is left) and removed
      // the new files that killed rewrites left: whatever stands now is litter.
      ++beside;
      fail("file of a killed rewrite left beside the databank: " + name);
    }
  }

  std::cout << "acknowledged operations: " << acked_ops << "\n"
            << "operations begun and never acknowledged (their writer killed): "
            << begun_ops - acked_ops << "\n"
            << "acknowledged operations that took 1 s or more: " << slow_ops << " (the longest "
            << slowest_ms << " ms)\n"
            << "keys written: " << expected.size() << "\n"
            << "lines appended by programs that take no lock: " << peer_written
            << ", lost: " << peer_lost << "\n"
            << "lines torn by two programs that take no lock appending at once: " << peers_torn
            << "\n"
            << "databank lines at the end: " << lines << " (" << content.size() << " bytes)\n"
            << "reads of the never-removed key: " << reads << ", answered empty: " << empty_reads
            << "\n"
            << "swap files left: " << swaps << ", leftovers moved aside: " << leftovers << "\n"
            << "files of killed rewrites beside the databank: " << beside << "\n"
            << "keys whose acknowledged value is not found: " << keys_lost << "\n"
            << "torn, doubled or malformed lines of ours: " << torn << "\n"
            << "violations: " << violations << "\n";
  return violations == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto services = qen::platform::MakeServices();
  qen::platform::Platform& platform = services->platform();
  qen::databank::Databank db(platform.fs, platform.clock, platform.env);
  try {
    if (args.size() == 2 && args[0] == "init") return Init(db, args[1]);
    if (args.size() == 5 && args[0] == "writer") {
      return Writer(db, args[1], std::stoi(args[2]), std::stod(args[3]), args[4]);
    }
    if (args.size() == 4 && args[0] == "reader") {
      return Reader(db, args[1], std::stod(args[2]), args[3]);
    }
    if (args.size() == 4 && args[0] == "check") {
      return Check(platform.fs, db, args[1], args[2], args[3]);
    }
  } catch (const std::exception& e) {
    std::cerr << "databank_soak " << args[0] << ": " << e.what() << "\n";
    return 2;
  }
  std::cerr << "usage: databank_soak init BANK | writer BANK SLOT SECONDS JOURNAL |"
               " reader BANK SECONDS REPORT | check BANK JOURNAL_DIR REPORT_DIR\n";
  return 2;
}
