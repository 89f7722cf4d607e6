#!/usr/bin/env python3
"""Counts the system calls each operation of a `qen batch` run makes, from a trace of the run:
an strace log on Linux (every system call), or a Wine relay log on Windows (the NT system calls,
ntdll's Nt* functions, which every Windows API call that reaches the system ends in, and the
file API calls that qen.exe makes itself). The operations are the batch's input lines; each one
ends where qen writes its result line to standard output.

  count_calls.py strace LOG OPS       one line per operation: total, and the calls by name
  count_calls.py wine LOG OPS
"""
import collections
import re
import sys

FILE_API = {"CreateFileW", "GetFileInformationByHandle", "GetFileInformationByHandleEx",
            "CloseHandle", "ReadFile", "WriteFile", "LockFileEx", "UnlockFileEx", "MoveFileExW",
            "DeleteFileW", "CreateHardLinkW", "FindFirstFileW", "FindNextFileW", "FindClose",
            "FlushFileBuffers", "ReOpenFile", "GetFinalPathNameByHandleW", "CreateDirectoryW",
            "GetFileAttributesW", "GetFileAttributesExW"}


def strace_counts(log):
    rows, current = [], collections.Counter()
    for line in open(log, errors="replace"):
        m = re.match(r"^\d+\s+(\w+)\((\d*)", line)
        if not m:
            continue
        name, first = m.group(1), m.group(2)
        if name == "write" and first == "1":
            rows.append(current)
            current = collections.Counter()
        elif not (name == "newfstatat" and first == "1"):
            current[name] += 1
    return rows


def wine_counts(log):
    rows, api, nt = [], collections.Counter(), collections.Counter()
    stdout, asking = None, False
    for line in open(log, errors="replace"):
        if "Call KERNEL32.GetStdHandle(fffffff5)" in line:
            asking = True
            continue
        m = re.search(r"Ret  KERNEL32\.GetStdHandle\(\) retval=(\w+)", line)
        if m and asking:
            stdout, asking = m.group(1), False
            continue
        m = re.search(r"Call KERNEL32\.WriteFile\((\w+),", line)
        if m and m.group(1) == stdout:
            rows.append((api, nt))
            api, nt = collections.Counter(), collections.Counter()
            continue
        # qen.exe's own calls: their return address lies in the program (loaded at 0x140000000).
        m = re.search(r"Call (?:KERNEL32|KERNELBASE)\.(\w+)\(.*ret=(\w+)", line)
        if m and m.group(1) in FILE_API and len(m.group(2)) == 9 and m.group(2).startswith("14"):
            api[m.group(1)] += 1
        m = re.search(r"Call ntdll\.(Nt\w+)\(", line)
        if m:
            nt[m.group(1)] += 1
    return rows


def main():
    kind, log, ops_path = sys.argv[1:4]
    ops = [line.strip() for line in open(ops_path) if line.strip()]
    if kind == "strace":
        for op, calls in zip(ops, strace_counts(log)):
            print(f"{sum(calls.values())}\t{op}\t" +
                  ", ".join(f"{k} {v}" for k, v in sorted(calls.items())))
    else:
        for op, (api, nt) in zip(ops, wine_counts(log)):
            print(f"{sum(nt.values())}\t{sum(api.values())}\t{op}\t" +
                  ", ".join(f"{k} {v}" for k, v in sorted(api.items())))


if __name__ == "__main__":
    main()
