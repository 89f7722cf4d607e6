// queue_soak: one side of the queue soak (scripts/soak-queue.sh), which kills writers and readers
// of one queue at random moments and then checks what came through.
//
//   queue_soak write QUEUE WRITER COUNT [PAUSE]
//                                         appends entries WRITER-0 ... WRITER-(COUNT-1), PAUSE
//                                         seconds apart, waiting while the queue holds 256 KB;
//                                         prints "W id" once WriteEntry has returned
//                                         (acknowledged)
//   queue_soak read QUEUE [SECONDS]       takes entries from the top: prints "G id" once one has
//                                         been read, "D id" once its removal has returned; an
//                                         entry that differs by one byte from what its writer
//                                         wrote prints "BAD" and the text; ends after SECONDS
//                                         (for ever without) or, with 0, once the queue is empty
//   queue_soak check LOG...               reads the logs (readers' in the order they ran) and
//                                         prints the figures; exits 1 when a rule was broken
//
// An entry's text follows from its id alone, so a reader can tell whether it came through
// byte for byte: the id on the first line, then up to five lines of pseudo-random length and
// characters (never a line that begins with "---", which would be written changed). Programs
// that take no lock (the test peer, a shell's >>) write entries whose text is their id alone,
// a letter, digits, "-" and a number (L0-17); their logs name them with "W" lines too.
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <qen/platform/services.h>
#include <qen/runtime.h>

namespace {

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

std::string TextOf(const std::string& id) {
  uint64_t h = 1469598103934665603ull;
  for (char c : id) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  std::string text = "soak " + id;
  static constexpr char kChars[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 =-[]:;,.!?\t\xe9\xfc";
  const int lines = static_cast<int>((h = Mix(h)) % 6);
  for (int l = 0; l < lines; ++l) {
    text += "\r\n";
    // Mostly short lines, now and then one of several kilobytes, so appends cross pages.
    h = Mix(h);
    const size_t length = h % 8 == 0 ? h % 6000 : h % 120;
    for (size_t i = 0; i < length; ++i) {
      h = Mix(h);
      char c = kChars[h % (sizeof kChars - 1)];
      if (i == 0 && c == '-') c = '+';
      text += c;
    }
  }
  return text;
}

// The id of an entry of a program that takes no lock: a letter, digits, "-", digits.
bool IsPeerId(const std::string& text) {
  const size_t dash = text.find('-');
  if (text.empty() || dash == std::string::npos || dash + 1 == text.size()) return false;
  if (text[0] < 'A' || text[0] > 'Z') return false;
  for (size_t i = 1; i < text.size(); ++i) {
    if (i != dash && (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

constexpr int64_t kBacklogBytes = 256 * 1024;

// The bytes waiting: the queue's, and those of the files a removal's journal names (a killed
// reader's entries wait there until the next reader puts them back).
int64_t Backlog(qen::Runtime& rt, const std::string& queue) {
  qen::platform::FileSystem& fs = rt.platform().fs;
  const std::string path = rt.files().ResolveInterfacePath(queue);
  int64_t bytes = 0;
  try {
    if (const auto info = fs.Stat(path)) bytes += info->size;
    const std::string journal_path = path + qen::interface_files::kRemovalJournalSuffix;
    if (!fs.Exists(journal_path)) return bytes;
    const std::string journal = qen::platform::ReadWholeFile(fs, journal_path);
    for (size_t pos = 0, end; (end = journal.find("\r\n", pos)) != std::string::npos;
         pos = end + 2) {
      const std::string line = journal.substr(pos, end - pos);
      const size_t blank = line.find(' ');
      if (blank == std::string::npos) continue;
      if (const auto info = fs.Stat(line.substr(blank + 1))) bytes += info->size;
    }
  } catch (const std::exception&) {
    // The journal went while it was read: the queue's bytes are what waits.
  }
  return bytes;
}

int Write(qen::Runtime& rt, const std::string& queue, const std::string& writer, long count,
          double pause) {
  for (long i = 0; i < count; ++i) {
    if (pause > 0) rt.platform().clock.Sleep(pause);
    // A removal rewrites the whole queue: a backlog beyond what the reader removes between two
    // kills would grow for ever, so the writers wait while one stands.
    while (Backlog(rt, queue) >= kBacklogBytes) rt.platform().clock.Sleep(0.005);
    const std::string id = writer + "-" + std::to_string(i);
    std::string name = queue;
    rt.files().WriteEntry(name, TextOf(id));
    std::cout << "W " << id << std::endl;
  }
  return 0;
}

int Read(qen::Runtime& rt, const std::string& queue, double seconds) {
  qen::platform::Clock& clock = rt.platform().clock;
  double waited = 0;
  for (;;) {
    std::string name = queue;
    const qen::interface_files::TopEntry top = rt.files().ReadTopEntry(name);
    if (top.Text.empty()) {
      if (top.NextFollows) {  // a header without text: out of the way
        rt.files().DeleteTopEntry(name);
        continue;
      }
      if (seconds == 0) return 0;
      clock.Sleep(0.002);
      waited += 0.002;
      if (seconds > 0 && waited >= seconds) return 0;
      continue;
    }
    const size_t line_end = top.Text.find("\r\n");
    const std::string first = top.Text.substr(0, line_end);
    const std::string id = first.starts_with("soak ") ? first.substr(5)
                           : IsPeerId(first)          ? first
                                                      : "?";
    if (top.Text != (IsPeerId(id) ? id : TextOf(id)) + "\r\n") {
      std::cout << "BAD " << id << " " << Escaped(top.Text) << std::endl;
    } else {
      std::cout << "G " << id << std::endl;
    }
    rt.files().DeleteTopEntry(name);
    std::cout << "D " << id << std::endl;
  }
}

// The rules: an entry whose writing was acknowledged is handed out (or is still waiting at the
// end, which the final drain shows); an entry whose removal was acknowledged is never handed out
// again; every entry handed out is byte for byte what was written.
int Check(const std::vector<std::string>& logs) {
  std::set<std::string> written;  // acknowledged writes
  std::map<std::string, int> handed_out;
  std::set<std::string> removed;  // acknowledged removals
  std::vector<std::string> bad_lines;
  long lines = 0, after_removal = 0, again_unacknowledged = 0, removals = 0;
  for (const std::string& path : logs) {
    std::ifstream in(path);
    std::string last_handed;
    for (std::string line; std::getline(in, line);) {
      ++lines;
      if (line.starts_with("W ")) {
        written.insert(line.substr(2));
      } else if (line.starts_with("G ")) {
        const std::string id = line.substr(2);
        if (removed.contains(id)) {
          ++after_removal;
          std::cout << "handed out after its removal was acknowledged: " << id << "\n";
        } else if (handed_out[id] > 0) {
          ++again_unacknowledged;
        }
        ++handed_out[id];
      } else if (line.starts_with("D ")) {
        removed.insert(line.substr(2));
        ++removals;
      } else if (line.starts_with("BAD ")) {
        bad_lines.push_back(line);
      }
    }
  }
  long lost = 0;
  for (const std::string& id : written) {
    if (!handed_out.contains(id)) {
      ++lost;
      if (lost <= 20) std::cout << "lost: " << id << "\n";
    }
  }
  // A writer killed inside its append may leave its entry cut short: that entry was never
  // acknowledged. Any other difference breaks the rule.
  long bad = 0, torn_unacknowledged = 0;
  for (const std::string& line : bad_lines) {
    const std::string id = line.substr(4, line.find(' ', 4) - 4);
    if (written.contains(id) || id == "?") {
      ++bad;
    } else {
      ++torn_unacknowledged;
    }
    std::cout << line.substr(0, 400) << "\n";
  }
  long unacknowledged_writes = 0;
  for (const auto& [id, n] : handed_out) {
    if (!written.contains(id)) ++unacknowledged_writes;
  }
  std::cout << "acknowledged writes:                 " << written.size() << "\n"
            << "entries handed out:                  " << handed_out.size() << "\n"
            << "acknowledged removals:               " << removals << "\n"
            << "lost acknowledged entries:           " << lost << "\n"
            << "handed out after removal acknowledged: " << after_removal << "\n"
            << "handed out again, removal unacknowledged: " << again_unacknowledged << "\n"
            << "delivered, write unacknowledged:     " << unacknowledged_writes << "\n"
            << "entries not byte-exact:              " << bad << "\n"
            << "unacknowledged writes cut short:     " << torn_unacknowledged << "\n";
  return lost == 0 && after_removal == 0 && bad == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 2 && args[0] == "check") {
    return Check(std::vector<std::string>(args.begin() + 1, args.end()));
  }
  const auto services = qen::platform::MakeServices();
  qen::Runtime runtime(services->platform());
  if ((args.size() == 4 || args.size() == 5) && args[0] == "write") {
    return Write(runtime, args[1], args[2], std::stol(args[3]),
                 args.size() == 5 ? std::stod(args[4]) : 0);
  }
  if ((args.size() == 2 || args.size() == 3) && args[0] == "read") {
    return Read(runtime, args[1], args.size() == 3 ? std::stod(args[2]) : -1);
  }
  std::cerr << "usage: queue_soak write QUEUE WRITER COUNT [PAUSE] | read QUEUE [SECONDS] | "
               "check LOG...\n";
  return 2;
}
