// Drive letters to host folders and back.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <qen/error.h>
#include "common/text.h"
#include "platform/file_system_rules.h"
#include "platform/linux/posix.h"

namespace qen::platform {

namespace {

// Ids start at 1 and each map takes a new one, so a thread's memo, whose map is 0 at first, cannot
// be mistaken for that of another map, even one built at the address of a destroyed map.
std::atomic<uint64_t> next_map_id{1};

// The last conversion made on this thread.
struct HostMemo {
  uint64_t map = 0;
  std::string windows;
  std::string host;
  int folder = AT_FDCWD;  // where a lookup of host starts ...
  size_t rest = 0;        // ... and the offset of the path below it (npos: the folder itself)
};
// One memo per thread, so it is read and replaced without a lock.
thread_local HostMemo host_memo;

bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ERANGE means the buffer was too small, so it doubles; on any other failure, such as a working
// directory that was deleted, "/" is used.
std::string WorkingDirectory() {
  std::vector<char> buf(PATH_MAX);
  while (getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) return "/";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

// Lexically normalised absolute host path: no repeated "/", no "." or "..", no trailing "/"
// ("" stands for "/").
std::string NormaliseHost(const std::string& path) {
  const std::string absolute =
      (!path.empty() && path[0] == '/') ? path : WorkingDirectory() + "/" + path;
  std::vector<std::string_view> names;
  std::string_view rest = absolute;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // Purely by name, without following links: "/a/link/../b" gives "/a/b". At the top there is
      // nothing to drop, so "/../a" gives "/a".
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(name);
  }
  std::string out;
  for (std::string_view name : names) {
    out += '/';
    out += name;
  }
  return out;
}

// Follows symbolic links if the path exists, else falls back on the lexical form. The last call
// also turns a result of "/" into "", the form the roots use.
std::string Canonical(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return NormaliseHost(path);
  std::string out = real;
  free(real);
  return NormaliseHost(out);
}

// Does host (normalised) lie inside root (normalised, "" for "/")?
bool Inside(const std::string& host, const std::string& root) {
  if (root.empty()) return true;
  // The character after the root must end a name: "/home/u2" begins with "/home/u" but does not
  // lie inside it.
  return host.compare(0, root.size(), root) == 0 &&
         (host.size() == root.size() || host[root.size()] == '/');
}

// The name in a folder that matches name: the very name, else one that differs only in the
// letter case of A to Z (the first such in the listing). Never "." or "..".
std::optional<std::string> FindName(const std::string& folder, std::string_view name) {
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* entry = readdir(dir)) {
    const std::string_view listed = entry->d_name;
    if (listed == "." || listed == "..") continue;
    if (listed == name) {
      found = std::string(listed);
      break;
    }
    // The search goes on after a match that differs in case, since the exact name may come later
    // in the listing.
    if (!found && text::EqualsIgnoreCase(listed, name)) found = std::string(listed);
  }
  closedir(dir);
  return found;
}

// A computer's or share's name as a name in dosdevices/unc where it is not mapped: an empty name
// and one of dots would climb out of that folder, so they are spelled out.
std::string UnmappedName(std::string_view name) {
  if (name.empty()) return "%";
  if (name.find_first_not_of('.') != std::string_view::npos) return std::string(name);
  std::string spelled;
  // ".." becomes "%2E%2E", an ordinary name.
  for (size_t i = 0; i < name.size(); ++i) spelled += "%2E";
  return spelled;
}

std::string LowerAscii(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

std::string DefaultPrefix() {
  const char* prefix = getenv("QEN_PREFIX");
  if (prefix != nullptr && prefix[0] != '\0') return prefix;
  std::string home;
  if (const char* h = getenv("HOME"); h != nullptr && h[0] != '\0') {
    home = h;
  } else {
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
      home = found->pw_dir;
    }
  }
  return home + "/.local/share/qen";
}

// Makes the folders from the top down: "/a/b" makes "/a", then "/a/b". Returns "" on success, else
// the first part that could not be made, with errno holding the reason.
std::string MakeHostFolders(const std::string& path, unsigned mode) {
  for (size_t pos = 1; pos <= path.size();) {
    const size_t slash = path.find('/', pos);
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
      const int why = errno;
      struct stat st {};
      // An existing folder above us that we may not write into is fine.
      if (stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        // stat may have overwritten errno, which callers read for their message.
        errno = why;
        return part;
      }
    }
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return "";
}

// NormaliseHost gives "" for the root folder, so "/" is put back here; the methods that append to
// the prefix turn it into "" again to avoid a double slash.
DriveMap::DriveMap(std::string prefix) : prefix_(NormaliseHost(prefix)), id_(next_map_id++) {
  // push_back rather than = "/": GCC 12 warns falsely (-Wrestrict) about assigning a literal.
  if (prefix_.empty()) prefix_.push_back('/');
}

// The map owns the descriptors of its roots. Memos on other threads may still hold their numbers,
// but no later map has the id that would make them count.
DriveMap::~DriveMap() {
  for (auto& [letter, root] : roots_) {
    if (root.folder >= 0) close(root.folder);
  }
  for (auto& [key, root] : shares_) {
    if (root.folder >= 0) close(root.folder);
  }
}

// The caller holds mutex_. The answer is kept, even for an unmapped letter, so a link made after
// the first use is not noticed. A link in dosdevices comes first, for C and Z too; without one, C
// falls back on drive_c and Z on the host's root.
const DriveMap::Root& DriveMap::Resolve(char letter) {
  letter = text::ToUpper(letter);
  auto it = roots_.find(letter);
  if (it != roots_.end()) return it->second;
  Root root;
  const std::string base = prefix_ == "/" ? "" : prefix_;
  const char lower = static_cast<char>(letter - 'A' + 'a');
  const std::string link = base + "/dosdevices/" + lower + ":";
  struct stat st;
  // lstat rather than stat, so a link whose target is missing still counts as a mapping.
  if (IsLetter(letter) && lstat(link.c_str(), &st) == 0) {
    root.mapped = true;
    char* real = realpath(link.c_str(), nullptr);
    if (real != nullptr) {
      root.host = NormaliseHost(real);
      free(real);
    } else {
      // A link to a folder that is not there (yet): keep its target, so files fail as missing.
      std::vector<char> target(PATH_MAX + 1);
      const ssize_t n = readlink(link.c_str(), target.data(), PATH_MAX);
      const std::string t = n > 0 ? std::string(target.data(), static_cast<size_t>(n)) : link;
      // A relative target starts at the folder that holds the link: "../drive_c" becomes base +
      // "/dosdevices/../drive_c", normalised to base + "/drive_c".
      root.host = NormaliseHost(t[0] == '/' ? t : base + "/dosdevices/" + t);
    }
  } else if (letter == 'C') {
    root.mapped = true;
    const std::string drive_c = base + "/drive_c";
    MakeHostFolders(drive_c, 0777);  // a failure shows at the first file operation
    root.host = Canonical(drive_c);
    // When links lead elsewhere, both spellings are kept so that ToWindows recognises a path
    // written either way.
    if (root.host != drive_c) root.alias = drive_c;
  } else if (letter == 'Z') {
    root.mapped = true;
    root.host = "";
  } else {
    root.host = link;  // missing: every operation finds nothing there
  }
  // Lookups can start at this descriptor instead of walking the whole path. If it cannot be
  // opened, ToHostRef falls back on the absolute path.
  if (root.mapped && !root.host.empty()) {
    root.folder = open(root.host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  return roots_.emplace(letter, std::move(root)).first->second;
}

// The caller holds mutex_. The key is in lower case, so \\Srv\Data and \\srv\DATA share one entry,
// while its Windows form takes the spelling of the folders found. An empty share stands for the
// server's own folder. As with drives, a missing one is remembered too.
const DriveMap::Root& DriveMap::ResolveShare(std::string_view server, std::string_view share) {
  std::string key = LowerAscii(server);
  key += '\\';
  key += LowerAscii(share);
  auto it = shares_.find(key);
  if (it != shares_.end()) return it->second;
  Root root;
  const std::string unc = (prefix_ == "/" ? "" : prefix_) + "/dosdevices/unc";
  const std::optional<std::string> server_name = FindName(unc, server);
  std::optional<std::string> share_name;
  if (server_name && !share.empty()) share_name = FindName(unc + "/" + *server_name, share);
  if (server_name && (share.empty() || share_name)) {
    std::string folder = unc + "/" + *server_name;
    root.windows = "\\\\" + *server_name;
    if (share_name) {
      folder += "/" + *share_name;
      root.windows += "\\" + *share_name;
    }
    root.mapped = true;
    root.host = Canonical(folder);
    if (root.host != folder) root.alias = folder;
    root.folder = open(root.host.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } else {
    // Missing: every operation finds nothing there, and the failure names the link to make.
    root.host = unc + "/" + UnmappedName(server);
    if (!share.empty()) root.host += "/" + UnmappedName(share);
  }
  return shares_.emplace(std::move(key), std::move(root)).first->second;
}

void DriveMap::ResolveAllShares() {
  const std::string unc = (prefix_ == "/" ? "" : prefix_) + "/dosdevices/unc";
  auto names_in = [](const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
      while (const dirent* entry = readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
      }
      closedir(dir);
    }
    return names;
  };
  for (const std::string& server : names_in(unc)) {
    for (const std::string& share : names_in(unc + "/" + server)) ResolveShare(server, share);
  }
}

std::string DriveMap::DriveRoot(char letter) {
  std::lock_guard<std::mutex> lock(mutex_);
  return Resolve(letter).host;
}

// A copy, which stays good after the thread's next conversion, unlike the reference below.
std::string DriveMap::ToHost(const std::string& windows_path) { return ToHostRef(windows_path); }

// The reference, and start->rest with it, point into this thread's memo: both last only until the
// thread converts a different path or uses another map.
const std::string& DriveMap::ToHostRef(const std::string& windows_path, LookupStart* start) {
  HostMemo& memo = host_memo;
  if (memo.map != id_ || memo.windows != windows_path) {
    int folder = -1;
    std::string host;
    // Converted into locals first, so an exception from Convert leaves the old memo whole.
    const size_t root_length = Convert(windows_path, &host, &folder);
    memo.windows = windows_path;
    memo.host = std::move(host);
    memo.folder = folder >= 0 ? folder : AT_FDCWD;
    // With the root "/p/drive_c" (10 characters), C:\a\b becomes "/p/drive_c/a/b" and rest is 11,
    // the offset of "a/b". The drive's root itself has nothing below it and gets npos, which a
    // lookup turns into ".".
    memo.rest = memo.host.size() > root_length ? root_length + 1 : std::string::npos;
    memo.map = id_;
  }
  if (start != nullptr) {
    start->folder = memo.folder;
    start->rest = memo.folder == AT_FDCWD          ? memo.host.c_str()
                  : memo.rest == std::string::npos ? "."
                                                   : memo.host.c_str() + memo.rest;
  }
  return memo.host;
}

// Lets a host path near the last conversion, such as a sibling, use the same root descriptor.
// After "/p/drive_c/a/b", the path "/p/drive_c/c" gives that folder and "c". Anything not strictly
// below that root gets its full path. The result points into host, which must outlive it.
DriveMap::LookupStart DriveMap::Within(const std::string& host) const {
  const HostMemo& memo = host_memo;
  if (memo.map == id_ && memo.folder != AT_FDCWD && memo.rest != std::string::npos) {
    const size_t root_length = memo.rest - 1;
    if (host.size() > memo.rest && host[root_length] == '/' &&
        host.compare(0, root_length, memo.host, 0, root_length) == 0) {
      return {memo.folder, host.c_str() + memo.rest};
    }
  }
  return {AT_FDCWD, host.c_str()};
}

// Returns the length of the root's part of *host. The descriptor put in *folder still belongs to
// the map, so the caller must not close it.
size_t DriveMap::Convert(const std::string& windows_path, std::string* host, int* folder) {
  const rules::WindowsPathParts parts = rules::SplitWindowsPath(windows_path);
  std::string& out = *host;
  {
    // Only the cached roots need the lock; what is needed is copied out before it is released.
    std::lock_guard<std::mutex> lock(mutex_);
    const Root& root =
        parts.letter != 0 ? Resolve(parts.letter) : ResolveShare(parts.server, parts.share);
    out = root.host;
    *folder = root.folder;
  }
  const size_t root_length = out.size();
  for (const std::string_view name : parts.names) {
    out += '/';
    out += name;
  }
  if (out.empty()) out.push_back('/');
  return root_length;
}

std::string DriveMap::ToWindows(const std::string& host_path) {
  const std::string host = NormaliseHost(host_path);
  std::string best;  // the root's Windows form: "D:\\" or "\\\\server\\share\\"
  size_t best_length = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Done on the first call only, because a host path can lie in a drive or share that nobody has
    // asked for yet. Resolving C may create its folder.
    if (!all_resolved_) {
      for (char letter = 'A'; letter <= 'Z'; ++letter) Resolve(letter);
      ResolveAllShares();
      all_resolved_ = true;
    }
    // Longest folder wins; among equals the first letter, and a drive before a share.
    auto consider = [&](const Root& root, const std::string& windows) {
      if (!root.mapped) return;
      for (const std::string* folder : {&root.host, &root.alias}) {
        // An empty alias means there is none, whereas an empty host is the real root folder and
        // must be considered.
        if (folder != &root.host && folder->empty()) continue;
        // "/p/drive_c/a" lies inside both Z: (length 0) and C: (length 10), so C: wins. The test
        // for an empty best lets a root of length 0 be taken at all.
        if (Inside(host, *folder) && (best.empty() || folder->size() > best_length)) {
          best = windows;
          best_length = folder->size();
        }
      }
    };
    for (const auto& [letter, root] : roots_) consider(root, std::string(1, letter) + ":\\");
    for (const auto& [key, root] : shares_) {
      // An entry for a server alone, such as \\srv, has no backslash from position 2 on and is
      // passed over; \\srv\data has one.
      if (root.windows.find('\\', 2) != std::string::npos) consider(root, root.windows + "\\");
    }
  }
  // No root holds the path, which can happen when Z is linked to some other folder.
  if (best.empty()) {
    best = "Z:\\";
    best_length = 0;
  }
  std::string out = best;
  // "/p/drive_c/a/b" cut at 10 leaves "/a/b"; its first slash goes because best already ends in a
  // backslash, giving C:\a\b.
  std::string tail = host.substr(best_length);
  if (!tail.empty() && tail[0] == '/') tail.erase(0, 1);
  for (char& c : tail) {
    if (c == '/') c = '\\';
  }
  return out + tail;
}

}  // namespace qen::platform
