// The floors and raw file helpers on Windows, made of the Win32 calls the Windows side of this
// project uses (CreateFileW, ReadFile and WriteFile at OVERLAPPED offsets, MoveFileExW,
// GetFileInformationByHandle, DeleteFileW), with its sharing modes, so that the engine's ratio
// to a floor is the cost of the engine alone and not of a cheaper call it could not use.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "bench/floors.h"

namespace tovik::bench {

namespace {

[[noreturn]] void Fail(const char* what, const std::string& path) {
  const DWORD error = GetLastError();
  char text[256] = "";
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                 text, sizeof text, nullptr);
  throw std::runtime_error(std::string(what) + " " + path + ": error " + std::to_string(error) +
                           " " + text);
}

// Paths cross as Latin-1, as everywhere in this project.
std::wstring Wide(const std::string& text) {
  std::wstring wide;
  wide.reserve(text.size());
  for (unsigned char c : text) wide += static_cast<wchar_t>(c);
  return wide;
}

// The sharing of the project's readers and updaters; its appenders leave out deletion.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kWriterShare = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD kAppendAccess = FILE_APPEND_DATA | SYNCHRONIZE;

HANDLE Open(const std::string& host, DWORD access, DWORD share, DWORD disposition,
            DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  const HANDLE handle =
      CreateFileW(Wide(host).c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) Fail("CreateFileW", host);
  return handle;
}

OVERLAPPED At(uint64_t position) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(position >> 32);
  return at;
}

// All ones: the end of the file, whatever it is when the write happens.
OVERLAPPED AtEnd() { return At(~uint64_t{0}); }

void WriteAt(HANDLE file, OVERLAPPED at, const char* data, size_t n, const std::string& host) {
  const bool at_end = at.Offset == 0xFFFFFFFFu && at.OffsetHigh == 0xFFFFFFFFu;
  uint64_t position = (static_cast<uint64_t>(at.OffsetHigh) << 32) | at.Offset;
  while (n > 0) {
    OVERLAPPED here = at_end ? AtEnd() : At(position);
    DWORD put = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
    if (!::WriteFile(file, data, want, &put, &here)) Fail("WriteFile", host);
    data += put;
    n -= put;
    position += put;
  }
}

// Up to n bytes from position; fewer at the end of the file.
size_t ReadAt(HANDLE file, uint64_t position, char* data, size_t n, const std::string& host) {
  size_t done = 0;
  while (done < n) {
    OVERLAPPED at = At(position + done);
    DWORD got = 0;
    const DWORD want = static_cast<DWORD>(std::min<size_t>(n - done, 1u << 30));
    if (!::ReadFile(file, data + done, want, &got, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      Fail("ReadFile", host);
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

void Close(HANDLE file) { CloseHandle(file); }

}  // namespace

void WriteFile(const std::string& host, const std::string& content) {
  if (!DeleteFileW(Wide(host).c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
    Fail("DeleteFileW", host);
  }
  const HANDLE file = Open(host, GENERIC_WRITE, kWriterShare, CREATE_NEW);
  WriteAt(file, At(0), content.data(), content.size(), host);
  Close(file);
}

std::string ReadFile(const std::string& host) {
  const HANDLE file = Open(host, GENERIC_READ, kShareAll, OPEN_EXISTING);
  std::string content;
  char block[64 * 1024];
  for (;;) {
    const size_t got = ReadAt(file, content.size(), block, sizeof block, host);
    content.append(block, got);
    if (got < sizeof block) break;
  }
  Close(file);
  return content;
}

void TruncateFile(const std::string& host, size_t size) {
  const HANDLE file = Open(host, GENERIC_WRITE, kShareAll, OPEN_EXISTING);
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end)) {
    Close(file);
    Fail("SetFileInformationByHandle", host);
  }
  Close(file);
}

void SyncToDisk(const std::string& host) {
  // Windows has no flush of a folder: its names are the file system's own journal's business.
  const HANDLE file = Open(host, GENERIC_WRITE, kShareAll, OPEN_EXISTING);
  if (!FlushFileBuffers(file)) {
    Close(file);
    Fail("FlushFileBuffers", host);
  }
  Close(file);
}

void Touch(const std::string& host) {
  // Whole seconds apart and never repeating within the run, as on POSIX.
  static int64_t counter = 0;
  ++counter;
  const int64_t unix_seconds = 1500000000 + counter;
  // FILETIME: 100 ns units since 1601.
  const uint64_t ticks = static_cast<uint64_t>(unix_seconds + 11644473600LL) * 10000000ULL;
  FILETIME time;
  time.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
  time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  const HANDLE file = Open(host, FILE_WRITE_ATTRIBUTES, kShareAll, OPEN_EXISTING);
  if (!SetFileTime(file, nullptr, nullptr, &time)) {
    Close(file);
    Fail("SetFileTime", host);
  }
  Close(file);
}

void FloorStat(const std::string& host) {
  // The identity (volume and file index) comes only from an open handle: GetFileAttributesExW
  // alone would be one call fewer but could not tell a replaced file of the same size and time.
  const HANDLE file =
      Open(host, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info)) {
    Close(file);
    Fail("GetFileInformationByHandle", host);
  }
  Close(file);
  benchmark::DoNotOptimize(info.nFileSizeLow);
}

void FloorReadTo(const std::string& host, size_t n, std::string& buffer) {
  if (buffer.size() < n) buffer.resize(n);
  const HANDLE file = Open(host, GENERIC_READ, kShareAll, OPEN_EXISTING);
  OVERLAPPED at = At(0);
  DWORD got = 0;
  if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(n), &got, &at) &&
      GetLastError() != ERROR_HANDLE_EOF) {
    Close(file);
    Fail("ReadFile", host);
  }
  Close(file);
  benchmark::DoNotOptimize(buffer.data());
}

void FloorReadToAndWrite(const std::string& host, size_t n, std::string& buffer, size_t offset,
                         const std::string& bytes) {
  if (buffer.size() < n) buffer.resize(n);
  const HANDLE file = Open(host, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_EXISTING);
  OVERLAPPED from = At(0);
  DWORD got = 0;
  if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(n), &got, &from) &&
      GetLastError() != ERROR_HANDLE_EOF) {
    Close(file);
    Fail("ReadFile", host);
  }
  OVERLAPPED to = At(offset);
  DWORD put = 0;
  if (!::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, &to)) {
    Close(file);
    Fail("WriteFile", host);
  }
  Close(file);
}

void FloorAppend(const std::string& host, const std::string& bytes) {
  const HANDLE file = Open(host, kAppendAccess, kWriterShare, OPEN_ALWAYS);
  WriteAt(file, AtEnd(), bytes.data(), bytes.size(), host);
  Close(file);
}

void FloorRewrite(const std::string& host, const std::string& swap_host, size_t skip_from,
                  size_t skip_to, const std::string& tail, std::string& buffer) {
  // The swap name is free, so the move needs no replace flag (the project's renames never
  // replace either).
  if (!MoveFileExW(Wide(host).c_str(), Wide(swap_host).c_str(), 0)) Fail("MoveFileExW", host);
  const HANDLE in = Open(swap_host, GENERIC_READ, kShareAll, OPEN_EXISTING);
  const HANDLE out = Open(host, kAppendAccess, kWriterShare, CREATE_NEW);
  LARGE_INTEGER size_info{};
  if (!GetFileSizeEx(in, &size_info)) Fail("GetFileSizeEx", swap_host);
  const size_t size = static_cast<size_t>(size_info.QuadPart);
  if (buffer.size() < size) buffer.resize(size);
  const size_t have = ReadAt(in, 0, buffer.data(), size, swap_host);
  skip_from = std::min(skip_from, have);
  skip_to = std::min(std::max(skip_to, skip_from), have);
  WriteAt(out, AtEnd(), buffer.data(), skip_from, host);
  WriteAt(out, AtEnd(), buffer.data() + skip_to, have - skip_to, host);
  if (!tail.empty()) WriteAt(out, AtEnd(), tail.data(), tail.size(), host);
  Close(in);
  Close(out);
  if (!DeleteFileW(Wide(swap_host).c_str())) Fail("DeleteFileW", swap_host);
}

}  // namespace tovik::bench
