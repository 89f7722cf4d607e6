/*
 * Keeps one program-wide limit for lock waits, words the reason given when it runs out, and takes
 * Windows paths apart. The splitter settles the root from the path's opening characters, then
 * consumes the rest one name at a time, folding "." and ".." as it goes. Its results are views, so
 * the caller's text must outlive them.
 */
#include "platform/file_system_rules.h"

#include <algorithm>
#include <atomic>

#include "common/text.h"

namespace qen::platform::rules {

namespace {
std::atomic<double> lock_patience{60.0};
}  // namespace

double LockPatience() { return lock_patience.load(std::memory_order_relaxed); }

void SetLockPatience(double seconds) { lock_patience.store(seconds, std::memory_order_relaxed); }

std::string LockPatienceReason(std::string_view what) {
  // Read once, so that number and unit agree even if another thread changes the limit meanwhile.
  // Fractions are cut: 1.9 gives "1 s", 0.25 gives "250 ms".
  const double seconds = LockPatience();
  const std::string took = seconds >= 1 ? std::to_string(static_cast<int>(seconds)) + " s"
                                        : std::to_string(static_cast<int>(seconds * 1000)) + " ms";
  return "another program's " + std::string(what) + " for over " + took;
}

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The next name of rest (up to a separator), which then starts after it.
std::string_view TakeName(std::string_view& rest) {
  const size_t separator = rest.find_first_of("\\/");
  const std::string_view name = rest.substr(0, separator);
  rest = separator == std::string_view::npos ? std::string_view() : rest.substr(separator + 1);
  return name;
}

}  // namespace

WindowsPathParts SplitWindowsPath(std::string_view path) {
  WindowsPathParts parts;
  std::string_view rest = path;
  // Tested before the plain network form, which would otherwise take "?" or "." for the server's
  // name.
  if (IsNetworkPath(rest) && rest.size() >= 4 && (rest[2] == '?' || rest[2] == '.') &&
      IsSeparator(rest[3])) {
    // "\\?\" and "\\.\": the system's prefixes of a path it takes as it stands
    // ("\\?\C:\x", "\\?\UNC\server\share\x").
    rest.remove_prefix(4);
    if (rest.size() >= 3 && text::EqualsIgnoreCase(rest.substr(0, 3), "UNC") &&
        (rest.size() == 3 || IsSeparator(rest[3]))) {
      // Drops "UNC" and its separator, or only the three letters when the path ends there:
      // remove_prefix must not go past the end.
      rest.remove_prefix(std::min<size_t>(rest.size(), 4));
      parts.letter = 0;
      parts.server = TakeName(rest);
      parts.share = TakeName(rest);
    } else {
      return SplitWindowsPath(rest);
    }
  } else if (IsNetworkPath(rest)) {
    parts.letter = 0;
    rest.remove_prefix(2);
    parts.server = TakeName(rest);
    parts.share = TakeName(rest);
  } else if (rest.size() >= 2 && rest[1] == ':' &&
             ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    parts.letter = text::ToUpper(rest[0]);
    rest.remove_prefix(2);
  }
  while (!rest.empty()) {
    const std::string_view name = TakeName(rest);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // Server and share are not in names, so "\\s\h\..\x" still gives x on that share.
      if (!parts.names.empty()) parts.names.pop_back();
      continue;
    }
    parts.names.push_back(name);
  }
  return parts;
}

}  // namespace qen::platform::rules
