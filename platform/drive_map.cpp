// Drive letters to host folders and back.
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/error.h"
#include "platform/posix.h"
#include "platform/text.h"

namespace tovik::platform {

namespace {

// Translates Windows paths to host paths and back, with drives defined by links in the prefix's
// dosdevices folder and built-in meanings for C and Z. Resolve works out a letter's folder on
// first use and keeps it in roots_, so links changed later are not noticed. It takes no lock
// itself: DriveRoot, ToHost and ToWindows hold mutex_ around it. Host folders are kept in the form
// NormaliseHost gives, where an empty string means "/", so names can be appended as "/" plus name.
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string WorkingDirectory() {
  std::vector<char> buf(PATH_MAX);
  // ERANGE means the buffer was too small, so it is doubled and the call repeated. On other
  // errors, such as a deleted working directory, "/" stands in.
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
  // These are views into absolute, which must outlive them. For "/a//b/../c/" the list ends as a,
  // c and gives "/a/c"; a ".." with nothing before it is dropped.
  std::vector<std::string_view> names;
  std::string_view rest = absolute;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view name = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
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

// Follows symbolic links where the path exists and falls back to purely textual cleaning where it
// does not. The second cleaning turns a result of "/" into "".
std::string Canonical(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return NormaliseHost(path);
  std::string out = real;
  free(real);
  return NormaliseHost(out);
}

void MakeFolders(const std::string& path) {
  std::string sofar;
  // Starts behind the leading slash, so "/a/b" makes "/a" and then "/a/b". Failures are not
  // reported; they show when the folder is used.
  size_t pos = 1;
  while (pos <= path.size()) {
    const size_t slash = path.find('/', pos);
    sofar = path.substr(0, slash);
    if (!sofar.empty()) mkdir(sofar.c_str(), 0777);  // existing folders are fine
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
}

// Does host (normalised) lie inside root (normalised, "" for "/")?
bool Inside(const std::string& host, const std::string& root) {
  if (root.empty()) return true;
  // The character after the root must be a slash or the end; otherwise "/data2" would count as
  // inside "/data".
  return host.compare(0, root.size(), root) == 0 &&
         (host.size() == root.size() || host[root.size()] == '/');
}

}  // namespace

std::string DefaultPrefix() {
  const char* prefix = getenv("QEN_PREFIX");
  if (prefix != nullptr && prefix[0] != '\0') return prefix;
  std::string home;
  if (const char* h = getenv("HOME"); h != nullptr && h[0] != '\0') {
    home = h;
  } else {
    // The home folder's name that getpwuid_r gives lies in this buffer, so it is copied into home
    // before the buffer goes.
    std::vector<char> buf(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
      home = found->pw_dir;
    }
  }
  return home + "/.local/share/qen";
}

DriveMap::DriveMap(std::string prefix) : prefix_(NormaliseHost(prefix)) {
  // The host root normalises to an empty string and is stored as "/". Resolve turns it back, so
  // that appending "/dosdevices" does not begin with two slashes.
  if (prefix_.empty()) prefix_ = "/";
}

const DriveMap::Root& DriveMap::Resolve(char letter) {
  letter = text::ToUpper(letter);
  auto it = roots_.find(letter);
  if (it != roots_.end()) return it->second;
  Root root;
  const std::string base = prefix_ == "/" ? "" : prefix_;
  const char lower = static_cast<char>(letter - 'A' + 'a');
  const std::string link = base + "/dosdevices/" + lower + ":";
  struct stat st;
  // lstat looks at the link itself, so one whose target is missing still counts as a mapped drive.
  // A link is considered first and therefore overrides the built-in C and Z.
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
      // A relative target counts from the folder that holds the link: "../drive_d" becomes the
      // prefix's own drive_d.
      root.host = NormaliseHost(t[0] == '/' ? t : base + "/dosdevices/" + t);
    }
  } else if (letter == 'C') {
    root.mapped = true;
    const std::string drive_c = base + "/drive_c";
    MakeFolders(drive_c);
    root.host = Canonical(drive_c);
    // When drive_c is reached through a link, both spellings are kept, so ToWindows recognises a
    // host path written either way.
    if (root.host != drive_c) root.alias = drive_c;
  } else if (letter == 'Z') {
    root.mapped = true;
    // Z covers the whole host file system, the empty string standing for "/".
    root.host = "";
  } else {
    root.host = link;  // missing: every operation finds nothing there
  }
  return roots_.emplace(letter, std::move(root)).first->second;
}

std::string DriveMap::DriveRoot(char letter) {
  std::lock_guard<std::mutex> lock(mutex_);
  return Resolve(letter).host;
}

std::string DriveMap::ToHost(const std::string& windows_path) {
  {
    // A one-entry memory for repeated lookups of the same path, compared exactly, including case
    // and slashes. An empty path is not served from it, because empty also means that nothing is
    // stored.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!last_windows_.empty() && windows_path == last_windows_) return last_host_;
  }
  std::string_view rest = windows_path;
  char letter = 'C';
  // A path without a drive letter belongs to C. No current folder per drive is kept, so "D:x"
  // means the same as "D:\x".
  if (rest.size() >= 2 && IsLetter(rest[0]) && rest[1] == ':') {
    letter = text::ToUpper(rest[0]);
    rest.remove_prefix(2);
  }
  std::string out;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    out = Resolve(letter).host;
  }
  const size_t root_length = out.size();
  while (!rest.empty()) {
    const size_t sep = rest.find_first_of("\\/");
    const std::string_view name = rest.substr(0, sep);
    rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // Never above the drive's root, as on Windows.
      const size_t slash = out.rfind('/');
      // With the drive at /p/drive_c, "C:\a\..\..\b" goes to /p/drive_c/a, back to /p/drive_c,
      // ignores the second ".." and ends as /p/drive_c/b.
      if (out.size() > root_length && slash != std::string::npos && slash >= root_length) {
        out.resize(slash);
      }
      continue;
    }
    out += '/';
    out += name;
  }
  if (out.empty()) out = "/";
  std::lock_guard<std::mutex> lock(mutex_);
  // Both halves are stored under one lock, so another thread cannot see the path of one lookup
  // with the result of another.
  last_windows_ = windows_path;
  last_host_ = out;
  return out;
}

std::string DriveMap::ToWindows(const std::string& host_path) {
  const std::string host = NormaliseHost(host_path);
  char best_letter = 0;
  size_t best_length = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The path may lie in a drive nobody has asked for yet, so all 26 letters are resolved before
    // the search, once per object.
    if (!all_resolved_) {
      for (char letter = 'A'; letter <= 'Z'; ++letter) Resolve(letter);
      all_resolved_ = true;
    }
    for (const auto& [letter, root] : roots_) {
      if (!root.mapped) continue;
      for (const std::string* folder : {&root.host, &root.alias}) {
        // An empty host folder means "/" and takes part, but an empty alias means there is none.
        // Without this check, a drive lacking an alias would match every path.
        if (folder != &root.host && folder->empty()) continue;
        // Longest folder wins; among equals the first letter.
        if (Inside(host, *folder) && (best_letter == 0 || folder->size() > best_length)) {
          best_letter = letter;
          best_length = folder->size();
        }
      }
    }
  }
  if (best_letter == 0) {
    best_letter = 'Z';
    best_length = 0;
  }
  std::string out;
  out += best_letter;
  out += ":\\";
  // For /p/drive_c/q/a under C the tail is "/q/a", which gives "C:\q\a". The drive's folder itself
  // has an empty tail and gives "C:\".
  std::string tail = host.substr(best_length);
  if (!tail.empty() && tail[0] == '/') tail.erase(0, 1);
  for (char& c : tail) {
    if (c == '/') c = '\\';
  }
  return out + tail;
}

}  // namespace tovik::platform
