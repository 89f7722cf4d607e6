// How far a write waits for the disk. A rewrite always does: its new file is flushed before it
// takes the old one's place, and the folder after, so that a power cut leaves the old content or
// the new one, whole. Appends and inscriptions wait only in full durability, which a program
// asks for through the environment variable QEN_DURABILITY=full (like SQLite's synchronous=FULL):
// in normal durability a power cut may take the last of them, a program crash never.
#pragma once

#include <string>

#include <qen/platform/environment.h>
#include <qen/platform/file_system.h>

namespace qen::platform {

enum class Durability { kNormal, kFull };

inline constexpr const char* kDurabilityVariable = "QEN_DURABILITY";

// The setting of the environment: "full" (any letter case) or else normal.
Durability DurabilityOf(Environment& env);

// The folder of a Windows path: everything before its last backslash ("C:\" for "C:\a.txt"),
// empty for a bare name.
std::string FolderOfPath(const std::string& path);

// After an append to path through out: flushes its data, and the folder too when the append
// may have created the file (it was empty when opened), so that the name is on the disk as well.
void FlushAppend(FileSystem& fs, OutputFile& out, const std::string& path);

}  // namespace qen::platform
