// The floors and raw file helpers on POSIX systems: open, read, pwrite, rename, stat, as the
// Linux side of this project calls them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "bench/floors.h"

namespace tovik::bench {

namespace {

[[noreturn]] void Fail(const char* what, const std::string& path) {
  throw std::runtime_error(std::string(what) + " " + path + ": " + std::strerror(errno));
}

int Open(const std::string& host, int flags, mode_t mode = 0666) {
  const int fd = open(host.c_str(), flags | O_CLOEXEC, mode);
  if (fd < 0) Fail("open", host);
  return fd;
}

void WriteAll(int fd, const char* data, size_t n, const std::string& host) {
  while (n > 0) {
    const ssize_t put = write(fd, data, n);
    if (put < 0) Fail("write", host);
    data += put;
    n -= static_cast<size_t>(put);
  }
}

}  // namespace

void WriteFile(const std::string& host, const std::string& content) {
  // A new file rather than a truncated one: ext4 pushes a file that was truncated to zero to the
  // disk when it is closed, and that writeback would then slow down the timed work after it.
  if (unlink(host.c_str()) != 0 && errno != ENOENT) Fail("unlink", host);
  const int fd = Open(host, O_WRONLY | O_CREAT | O_EXCL);
  WriteAll(fd, content.data(), content.size(), host);
  close(fd);
}

std::string ReadFile(const std::string& host) {
  const int fd = Open(host, O_RDONLY);
  std::string content;
  char block[64 * 1024];
  for (;;) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got < 0) Fail("read", host);
    if (got == 0) break;
    content.append(block, static_cast<size_t>(got));
  }
  close(fd);
  return content;
}

void TruncateFile(const std::string& host, size_t size) {
  if (truncate(host.c_str(), static_cast<off_t>(size)) != 0) Fail("truncate", host);
}

void SyncToDisk(const std::string& host) {
  const int fd = Open(host, O_RDONLY);
  const int synced = fsync(fd);
  close(fd);
  if (synced != 0) Fail("fsync", host);
  const std::string folder = host.substr(0, host.find_last_of('/') + 1);
  const int dir = Open(folder.empty() ? "." : folder, O_RDONLY | O_DIRECTORY);
  const int dir_synced = fsync(dir);
  close(dir);
  if (dir_synced != 0) Fail("fsync", folder);
}

void Touch(const std::string& host) {
  // A time that never repeats within the run, whole seconds apart so that libraries that
  // compare modification times to the millisecond (QSettings) see the change as well.
  static long counter = 0;
  ++counter;
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = 1500000000 + counter;
  times[1].tv_nsec = 0;
  if (utimensat(AT_FDCWD, host.c_str(), times, 0) != 0) Fail("utimensat", host);
}

void FloorStat(const std::string& host) {
  struct stat st;
  if (stat(host.c_str(), &st) != 0) Fail("stat", host);
  benchmark::DoNotOptimize(st.st_size);
}

void FloorReadTo(const std::string& host, size_t n, std::string& buffer) {
  if (buffer.size() < n) buffer.resize(n);
  const int fd = Open(host, O_RDONLY);
  const ssize_t got = read(fd, buffer.data(), n);
  if (got < 0) Fail("read", host);
  close(fd);
  benchmark::DoNotOptimize(buffer.data());
}

void FloorReadToAndWrite(const std::string& host, size_t n, std::string& buffer, size_t offset,
                         const std::string& bytes) {
  if (buffer.size() < n) buffer.resize(n);
  const int fd = Open(host, O_RDWR);
  if (read(fd, buffer.data(), n) < 0) Fail("read", host);
  if (pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) < 0) Fail("pwrite", host);
  close(fd);
}

void FloorAppend(const std::string& host, const std::string& bytes) {
  const int fd = Open(host, O_WRONLY | O_APPEND | O_CREAT);
  WriteAll(fd, bytes.data(), bytes.size(), host);
  close(fd);
}

void FloorRewrite(const std::string& host, const std::string& swap_host, size_t skip_from,
                  size_t skip_to, const std::string& tail, std::string& buffer) {
  if (rename(host.c_str(), swap_host.c_str()) != 0) Fail("rename", host);
  const int in = Open(swap_host, O_RDONLY);
  const int out = Open(host, O_WRONLY | O_APPEND | O_CREAT);
  struct stat st;
  if (fstat(in, &st) != 0) Fail("fstat", swap_host);
  const size_t size = static_cast<size_t>(st.st_size);
  if (buffer.size() < size) buffer.resize(size);
  size_t have = 0;
  while (have < size) {
    const ssize_t got = read(in, buffer.data() + have, size - have);
    if (got < 0) Fail("read", swap_host);
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  skip_from = std::min(skip_from, have);
  skip_to = std::min(std::max(skip_to, skip_from), have);
  WriteAll(out, buffer.data(), skip_from, host);
  WriteAll(out, buffer.data() + skip_to, have - skip_to, host);
  if (!tail.empty()) WriteAll(out, tail.data(), tail.size(), host);
  close(in);
  close(out);
  if (unlink(swap_host.c_str()) != 0) Fail("unlink", swap_host);
}

}  // namespace tovik::bench
