#include "tools/qen/plain_call.h"

#include <qen/platform/file_system.h>
#include "common/text.h"
#include "platform/line_input.h"
#include "tools/qen/encoding.h"

namespace tovik::cli {

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A stored text (a key) as the terminal shows it.
std::string Shown(const std::string& stored) {
  return qen::platform::TerminalSpeaksUtf8() ? StoredToUtf8(stored) : stored;
}

// The position of an argument of the given name and kind; -1 when the operation has none.
int ArgIndex(const Operation& op, std::string_view name, ArgKind kind) {
  for (size_t i = 0; i < op.args.size(); ++i) {
    if (op.args[i].name == name && op.args[i].kind == kind) return static_cast<int>(i);
  }
  return -1;
}

// A path as both worlds know it: "C:\Data (/home/u/.local/share/qen/drive_c/Data)".
std::string BothForms(qen::platform::FileSystem& fs, const std::string& path) {
  try {
    const std::string host = fs.HostPath(path);
    if (host != path) return path + " (" + host + ")";
  } catch (const qen::SystemError&) {
    // No host form (a name that no file can bear): the Windows form alone.
  }
  return path;
}

qen::platform::EntryKind KindAt(qen::platform::FileSystem& fs, const std::string& path) {
  try {
    return fs.Inspect(path).kind;
  } catch (const qen::SystemError&) {
    return qen::platform::EntryKind::kNone;
  }
}

// The first part of an absolute Windows path that stands in the way of a file there: the drive,
// a folder that is missing or is a file, or (when asked) the file itself when it is missing or
// is a folder.
std::optional<std::string> MissingPart(qen::platform::FileSystem& fs, const std::string& path,
                                       bool the_file_too = true) {
  size_t first_folder = 3;  // where the names below the drive's or the share's root begin
  if (path.starts_with("\\\\")) {
    // A network path: its share stands in for the drive.
    const size_t server_end = path.find('\\', 2);
    if (server_end == std::string::npos || server_end == 2) return std::nullopt;
    const size_t share_end = std::min(path.find('\\', server_end + 1), path.size());
    if (share_end == server_end + 1) return std::nullopt;
    const std::string share = path.substr(0, share_end);
    if (KindAt(fs, share + "\\") != qen::platform::EntryKind::kFolder) {
      std::string host;
      try {
        host = fs.HostPath(share + "\\");
      } catch (const qen::SystemError&) {
      }
      while (host.size() > 1 && (host.back() == '/' || host.back() == '\\')) host.pop_back();
      if (host.find("dosdevices") != std::string::npos) {
        return "share " + share + " is not mapped: create the link " + host;
      }
      return "share " + share + " cannot be reached";
    }
    first_folder = share_end + 1;
  } else if (path.size() < 3 || !IsLetter(path[0]) || path[1] != ':' || path[2] != '\\') {
    return std::nullopt;
  }
  const std::string drive = first_folder == 3 ? path.substr(0, 2) : "";
  if (!drive.empty() && KindAt(fs, drive + "\\") != qen::platform::EntryKind::kFolder) {
    std::string host;
    try {
      host = fs.HostPath(drive + "\\");
    } catch (const qen::SystemError&) {
    }
    while (host.size() > 1 && (host.back() == '/' || host.back() == '\\')) host.pop_back();
    if (!host.empty() && host != drive) {
      // A drive of a Wine-style prefix is a link in dosdevices; one of stand-in drives is a
      // folder.
      const bool link = host.find("dosdevices") != std::string::npos;
      return "drive " + drive + " is not mapped: create the " + (link ? "link " : "folder ") + host;
    }
    return "drive " + drive + " does not exist";
  }
  for (size_t slash = path.find('\\', first_folder); slash != std::string::npos;
       slash = path.find('\\', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    switch (KindAt(fs, folder)) {
      case qen::platform::EntryKind::kFolder:
        continue;
      case qen::platform::EntryKind::kNone:
        return "folder " + BothForms(fs, folder) + " does not exist";
      default:
        return BothForms(fs, folder) + " is a file, not a folder";
    }
  }
  if (!the_file_too) return std::nullopt;
  switch (KindAt(fs, path)) {
    case qen::platform::EntryKind::kNone:
      return "databank " + BothForms(fs, path) + " does not exist";
    case qen::platform::EntryKind::kFolder:
      return BothForms(fs, path) + " is a folder, not a databank";
    default:
      return std::nullopt;
  }
}

}  // namespace

std::vector<bool> PrepareNames(qen::Runtime& runtime, const Operation& op, Args& args,
                               std::ostream& warnings) {
  std::vector<bool> host_named(args.size(), false);
  for (size_t i = 0; i < op.args.size() && i < args.size(); ++i) {
    if (op.args[i].name != "NAME" && op.args[i].name != "PATH") continue;
    if (!args[i].is_string()) continue;
    const std::string name = args[i].get<std::string>();
    if (name.starts_with("/")) {
      args[i] = runtime.platform().fs.WindowsPath(name);
      host_named[i] = true;
    } else if (name.size() > 2 && IsLetter(name[0]) && name[1] == ':' && name[2] != '\\' &&
               name[2] != '/') {
      warnings << "qen: warning: " << name << " has no \\ after its drive's colon, so it names "
               << "a file in that drive's current folder; a shell drops backslashes that are "
               << "not quoted: write the path in single quotes ('" << name.substr(0, 2)
               << "\\...')\n";
    }
  }
  return host_named;
}

std::optional<std::string> Refusal(const Operation& op, const Args& args) {
  const int name = ArgIndex(op, "NAME", ArgKind::kText);
  if (name >= 0 && qen::text::TrimView(Text(args[name])).empty()) {
    return "a blank NAME names no databank: nothing was done";
  }
  const int key = ArgIndex(op, "KEY", ArgKind::kText);
  if (key >= 0) {
    // The databank's own rule, told before anything is done.
    const std::string k = Text(args[key]);
    if (auto refusal = qen::databank::Databank::KeyRefusal(k)) {
      return Shown(*refusal) + ": nothing was done";
    }
  }
  return std::nullopt;
}

std::optional<std::string> Shortfall(qen::Runtime& runtime, const Operation& op, const Args& args,
                                     const Json& result) {
  qen::platform::FileSystem& fs = runtime.platform().fs;
  if (op.name == "Query" && result.is_string() && result.get<std::string>().empty()) {
    const std::string path = runtime.data().ResolveDatabankPath(Text(args[0]));
    if (auto missing = MissingPart(fs, path)) return missing;
    return "no key " + Shown(Text(args[1])) + " in " + BothForms(fs, path) +
           " (an empty value and a missing key are the same)";
  }
  if (op.name == "Set") {
    const std::string value = Text(args[2]);
    const size_t cut = value.find_first_of("\r\n");
    if (cut != std::string::npos) {
      return "VALUE holds a line break: it was cut there, and only \"" +
             Shown(value.substr(0, cut)) + "\" was written";
    }
  }
  return std::nullopt;
}

std::optional<std::string> WhatIsMissing(qen::Runtime& runtime, const std::string& path) {
  return MissingPart(runtime.platform().fs, path);
}

std::string DescribeFailure(qen::Runtime& runtime, const qen::SystemError& error) {
  qen::platform::FileSystem& fs = runtime.platform().fs;
  // The file itself may be missing for good reason (a failure to create it): only the drive
  // and the folders are looked at.
  if (auto missing = MissingPart(fs, error.path(), false)) {
    return error.operation() + " [" + error.path() + "]: " + *missing;
  }
  return error.operation() + " [" + BothForms(fs, error.path()) + "]: " + error.reason();
}

}  // namespace tovik::cli
