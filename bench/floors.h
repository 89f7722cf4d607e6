// The floors: the fewest system calls that can do a piece of work, and the raw file helpers the
// benchmarks use to put files into the state a piece of work needs. Each system has its own
// source (floors_posix.cpp, floors_windows.cpp), made of the calls this project's side for that
// system uses, so that the engine's ratio to its floor says what the engine adds on that system.
//
// Paths are host paths (Prefix::HostOnC). Each function throws std::runtime_error on failure.
#pragma once

#include <cstddef>
#include <string>

namespace tovik::bench {

// --- Raw file helpers. WriteFile replaces the file by a new one.
void WriteFile(const std::string& host, const std::string& content);
std::string ReadFile(const std::string& host);
void TruncateFile(const std::string& host, size_t size);
// Sets the file's modification time to a new value each call, as another program's write would.
void Touch(const std::string& host);
// Waits until the file's content and its name in its folder are on the disk, so that the
// writeback of an untimed restore does not fall into the timed work after it.
void SyncToDisk(const std::string& host);

// --- Floors. Each is the least a program can do for the piece of work.
// What the engine's cache check needs: the file's size, modification time and identity.
void FloorStat(const std::string& host);
// open, one read of the first n bytes, close.
void FloorReadTo(const std::string& host, size_t n, std::string& buffer);
// open read-write, one read of the first n bytes, one write of bytes at offset, close.
void FloorReadToAndWrite(const std::string& host, size_t n, std::string& buffer, size_t offset,
                         const std::string& bytes);
// open for appending, one write, close.
void FloorAppend(const std::string& host, const std::string& bytes);
// The rewrite floor: rename the file to swap, create it anew, read the swap file whole, write
// back everything but the bytes [skip_from, skip_to) and then tail, close both, delete swap.
void FloorRewrite(const std::string& host, const std::string& swap_host, size_t skip_from,
                  size_t skip_to, const std::string& tail, std::string& buffer);

}  // namespace tovik::bench
