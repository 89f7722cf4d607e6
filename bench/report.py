#!/usr/bin/env python3
"""Turns the JSON output of engine_bench, compare_bench and agent_bench into BENCHMARKS.md.

Usage: report.py --engine E.json --compare C.json [--agent A.json] --command "..."
                 [--analysis bench/analysis.md] [--engine-windows W.json --windows-command "..."]
                 --out BENCHMARKS.md
       report.py --windows-section-only --engine-windows W.json --windows-command "..."
                 [--engine E.json] --out BENCHMARKS.md

--engine-windows adds the section of engine_bench's Windows build run under Wine
(scripts/windows-bench.sh). --windows-section-only writes that section alone into an existing
BENCHMARKS.md, between its markers (or in front of the comparison's section), and leaves the rest
as it is; the Linux ratios beside it are then the ones the document already shows, unless
--engine gives the Linux run's JSON.

Times are the medians of the repetitions when the run had several (the "median" aggregate of
Google Benchmark), else the single run's time; all are wall-clock times of the work alone.
"""
import argparse
import datetime
import json
import os
import platform
import re

SIZES = ["1KB", "30KB", "1MB"]
SIZE_LABEL = {"1KB": "1 KB", "30KB": "30 KB", "1MB": "1 MB"}
QUEUE_LENGTHS = ["1", "100", "10000"]
QUEUE_LABEL = {"1": "1 entry", "100": "100 entries", "10000": "10,000 entries"}
CONTESTANTS = ["Tovik", "GKeyFile", "QSettings", "inih", "iniparser", "SQLite", "SQLite WAL",
               "floor"]
INI_LIBRARIES = ["GKeyFile", "QSettings", "inih", "iniparser"]
COMPARE_WORK = [
    ("fresh read, first key", "Fresh read of the first key (the file changed since the last read)"),
    ("fresh read, middle key", "Fresh read of a middle key (the file changed since the last read)"),
    ("fresh read, missing key", "Fresh read of a missing key (the file changed since the last read)"),
    ("repeated read, middle key", "Repeated read of a middle key on an unchanged file"),
    ("update, same length", "Update of a middle key to a value of the same length"),
    ("update, longer value", "Update of a middle key to a longer value"),
    ("update, removal", "Removal of a middle key"),
    ("append of a new key", "Append of a new key"),
]
# Where the goals ask us to lead: up to 30 KB against everyone on these; at 1 MB against the
# INI libraries on everything.
LEAD_WORK = ["fresh read, first key", "fresh read, middle key", "fresh read, missing key",
             "repeated read, middle key", "update, same length", "append of a new key"]


def load_times(path):
    """name -> seconds (median aggregate when there is one)."""
    with open(path) as f:
        data = json.load(f)
    unit = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    plain, medians, errors = {}, {}, {}
    for b in data.get("benchmarks", []):
        name = re.sub(r"/manual_time$", "", b.get("run_name", b["name"]))
        if b.get("error_occurred"):
            errors[name] = b.get("error_message", "error")
            continue
        seconds = b["real_time"] * unit[b.get("time_unit", "ns")]
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = seconds
        else:
            plain.setdefault(name, seconds)
    plain.update(medians)
    return plain, errors, data.get("context", {})


def fmt_time(seconds):
    if seconds is None:
        return "n/a"
    us = seconds * 1e6
    if us >= 1000:
        return f"{us / 1000:.3g} ms".replace("e+", "e")
    return f"{us:.3g} µs"


def fmt_ratio(a, b):
    if a is None or b is None or b == 0:
        return "n/a"
    r = a / b
    return f"{r:.2f}×" if r < 10 else f"{r:.0f}×"


def commit():
    """The commit of the code measured, and whether the tree held changes beside it."""
    import subprocess
    here = os.path.dirname(os.path.abspath(__file__))
    try:
        rev = subprocess.run(["git", "-C", here, "rev-parse", "--short", "HEAD"],
                             capture_output=True, text=True, check=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", here, "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown (no git here)"
    return f"`{rev}`" + (" with uncommitted changes" if dirty else "")


def machine():
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return {"nproc": os.cpu_count(), "cpu": model, "kernel": platform.release()}


def engine_section(t, errors):
    g = lambda n: t.get(n)
    out = []
    hit, stat = g("engine/Query cache hit/30KB"), g("floor/stat/30KB")
    fresh, read = g("engine/Query middle key, file changed/30KB"), g(
        "floor/read to middle line/30KB")
    ins, readw = g("engine/Set by inscription/30KB"), g("floor/read to middle line + pwrite/30KB")

    def verdict(a, b, limit):
        if a is None or b is None:
            return "not measured"
        return "met" if a / b <= limit else "**missed**"

    out.append("## The engine against its floors (engine_bench, 30 KB databank)\n")
    out.append("| Target | Ours | Floor | Ratio | Goal | | Sketch (same format) | Its ratio |")
    out.append("|---|---|---|---|---|---|---|---|")
    sk_hit = g("sketch/Query cache hit/30KB")
    sk_fresh = g("sketch/Query middle key, file changed/30KB")
    sk_ins = g("sketch/Set by inscription/30KB")
    out.append(f"| `Query` answered from the cache, file unchanged | {fmt_time(hit)} | one `stat()`: "
               f"{fmt_time(stat)} | {fmt_ratio(hit, stat)} | ≤ 1.3× | {verdict(hit, stat, 1.3)} | "
               f"{fmt_time(sk_hit)} | {fmt_ratio(sk_hit, stat)} |")
    out.append(f"| `Query` of the middle key, file changed | {fmt_time(fresh)} | open + read to "
               f"the line + close: {fmt_time(read)} | {fmt_ratio(fresh, read)} | ≤ 2× | "
               f"{verdict(fresh, read, 2)} | {fmt_time(sk_fresh)} | {fmt_ratio(sk_fresh, read)} |")
    out.append(f"| `Set` by inscription (same-length value) | {fmt_time(ins)} | that read + one "
               f"`pwrite`: {fmt_time(readw)} | {fmt_ratio(ins, readw)} | ≤ 2× | "
               f"{verdict(ins, readw, 2)} | {fmt_time(sk_ins)} | {fmt_ratio(sk_ins, readw)} |")
    ins_cold = g("engine/Set by inscription, file changed/30KB")
    out.append(f"| `Set` by inscription, file changed by another program since the last `Set` | "
               f"{fmt_time(ins_cold)} | {fmt_time(readw)} | {fmt_ratio(ins_cold, readw)} | | | | |")
    app, fapp = g("engine/Set by appending/30KB"), g("floor/append/30KB")
    std_, frew = g("engine/Set by the standard method/30KB"), g("floor/rewrite/30KB")
    out.append(f"| `Set` by appending (new key) | {fmt_time(app)} | open + append + close: "
               f"{fmt_time(fapp)} | {fmt_ratio(app, fapp)} | | | | |")
    out.append(f"| `Set` by the standard method (longer value) | {fmt_time(std_)} | rename + "
               f"copy back + delete: {fmt_time(frew)} | {fmt_ratio(std_, frew)} | | | | |")
    std_flushed = g("engine/Set by the standard method, flushed/30KB")
    out.append(f"| `Set` by the standard method, *flushed* (its new file and folder on the disk "
               f"before it returns, as programs run it) | {fmt_time(std_flushed)} | "
               f"{fmt_time(frew)} (no flush) | {fmt_ratio(std_flushed, frew)} | | | | |")
    out.append("")
    out.append("The sketch (bench/sketch.cpp) does the same work on the same file format with "
               "tight code: a stat-validated cache slot, blocks read only as far as the key, "
               "line breaks found 16 bytes at a time, one descriptor for the read and the write "
               "of an inscription. It is not the engine (no logs, swap files or races handled); "
               "it shows what the format allows.\n")
    out.append("The floors are plain POSIX calls on the file's whole host path, as any program "
               "would make them (the sketch makes the same). The engine goes below them where a "
               "lookup or an access-time update is most of the cost: its lookups start at the "
               "drive's root folder, held open, and it reads without updating access times "
               "(see the last section).\n")
    out.append("A `Set` that meets the very version of the file in which it (or a `Query`) "
               "last found the key reads that line alone, checks it as every inscription does, "
               "and writes: the benchmark's repeated `Set` of one key takes that path. When "
               "another program changed the file meanwhile, the file is searched (the row "
               "\"file changed\"). Either way an inscription makes, besides the floor's open, "
               "read, write and close, one `fstat` (the stamp for the write cache), one read of "
               "the line just before writing (is it still the key's line?) and one `stat` of "
               "the path afterwards (does the path still name the file written, or did another "
               "program's rewrite move it aside?).\n")
    out.append("Appending must first read the whole file to know that the key is absent, so its "
               "floor (one append) is not reachable by design; its fair floor is the read of the "
               "whole file plus the append.\n")

    out.append("### Entry lookups and serial lists\n")
    out.append("| Work | Time | Per call |")
    out.append("|---|---|---|")
    for label, name, calls in [
        ("`QueryByLineNumber` walk of a 30-line features databank (31 calls), file unchanged",
         "engine/QueryByLineNumber walk, file unchanged/30 lines", 31),
        ("`QueryByLineNumber` walk of the same databank, file changed before each walk",
         "engine/QueryByLineNumber walk, file changed/30 lines", 31),
        ("`QueryByLineNumber` of one line answered from the line cache",
         "engine/QueryByLineNumber one line, cached/30 lines", 1),
        ("`QueryByLineNumber` of one line (line 15), file changed",
         "engine/QueryByLineNumber one line, file changed/30 lines", 1),
        ("`AppendSerial` of 1,000 values in a row into an empty databank",
         "engine/AppendSerial x1000/empty databank", 1000),
    ]:
        v = g(name)
        out.append(f"| {label} | {fmt_time(v)} | {fmt_time(v / calls) if v else 'n/a'} |")
    out.append("")
    out.append("Rows without *flushed* price the engine's own work: they run over a file "
               "system whose flushes are taken out (bench/unflushed_file_system.h), as the floors "
               "make none. A rewrite always waits for the disk (README, \"Power cuts\"); the "
               "*flushed* rows show what that adds on this machine's disk.\n")
    out.append(queue_table(t, ["Tovik", "Tovik flushed", "floor"], "engine_bench"))
    if errors:
        out.append("Benchmarks that failed their own checks: " +
                   ", ".join(f"`{k}` ({v})" for k, v in sorted(errors.items())) + "\n")
    return "\n".join(out)


def queue_table(t, contestants, program):
    out = [f"### Queues ({program})\n",
           "Times for a queue of 1, 100 and 10,000 waiting entries; the ratio is to the floor "
           "(append: one open, write and close of the same bytes; read: open, one read up to "
           "the second header, close; remove: rename to a swap file, copy the remainder back, "
           "delete the swap file).\n"]
    header = "| Operation | Contestant | " + " | ".join(
        f"{QUEUE_LABEL[n]} | ×floor" for n in QUEUE_LENGTHS) + " |"
    out.append(header)
    out.append("|---|---|" + "---|---|" * len(QUEUE_LENGTHS))
    for op in ["WriteEntry", "ReadEntry", "DeleteTopEntry"]:
        for c in contestants:
            cells = []
            for n in QUEUE_LENGTHS:
                v, f = t.get(f"queue/{op}/{n}/{c}"), t.get(f"queue/{op}/{n}/floor")
                if v is None and c == "Tovik flushed":
                    break
                cells.append(f"{fmt_time(v)} | {fmt_ratio(v, f) if c != 'floor' else ''}")
            if cells:
                out.append(f"| `{op}` | {c} | " + " | ".join(cells) + " |")
    out.append("")
    return "\n".join(out)


# The engine's work beside its floor, for the Windows section: (label, ours, floor).
FLOOR_PAIRS = [
    ("`Query` answered from the cache, file unchanged", "engine/Query cache hit/30KB",
     "floor/stat/30KB"),
    ("`Query` of the middle key, file changed", "engine/Query middle key, file changed/30KB",
     "floor/read to middle line/30KB"),
    ("`Set` by inscription (same-length value)", "engine/Set by inscription/30KB",
     "floor/read to middle line + pwrite/30KB"),
    ("`Set` by inscription, file changed by another program since the last `Set`",
     "engine/Set by inscription, file changed/30KB", "floor/read to middle line + pwrite/30KB"),
    ("`Set` by appending (new key)", "engine/Set by appending/30KB", "floor/append/30KB"),
    ("`Set` by the standard method (longer value)", "engine/Set by the standard method/30KB",
     "floor/rewrite/30KB"),
] + [(f"`{op}`, {QUEUE_LABEL[n]}", f"queue/{op}/{n}/Tovik", f"queue/{op}/{n}/floor")
     for op in ["WriteEntry", "ReadEntry", "DeleteTopEntry"] for n in QUEUE_LENGTHS]

WINDOWS_BEGIN = "<!-- windows-bench: written by report.py --engine-windows -->"
WINDOWS_END = "<!-- /windows-bench -->"
WINDOWS_HEADING = "## The engine against its floors on Windows, under Wine (engine_bench)"


def linux_ratios_from_times(t):
    return {ours: fmt_ratio(t.get(ours), t.get(floor)) for _, ours, floor in FLOOR_PAIRS}


def linux_ratios_from_document(text):
    """The ratios the document's engine section shows, as it shows them (same keys as
    linux_ratios_from_times), for a Windows section written without the Linux run's JSON."""
    ratios = {}
    cells_of = lambda line: [c.strip() for c in line.strip().strip("|").split("|")]
    engine_part = text.split("## The engine against its floors (engine_bench", 1)[-1]
    engine_part = engine_part.split("\n## ", 1)[0]
    rows = {cells_of(l)[0]: cells_of(l) for l in engine_part.splitlines() if l.startswith("| `")}
    for label, ours, _ in FLOOR_PAIRS[:6]:
        if label in rows and len(rows[label]) > 3:
            ratios[ours] = rows[label][3]
    queues = engine_part.split("### Queues (engine_bench)", 1)[-1]
    for line in queues.splitlines():
        cells = cells_of(line)
        if len(cells) == 2 + 2 * len(QUEUE_LENGTHS) and cells[1] == "Tovik":
            op = cells[0].strip("`")
            for i, n in enumerate(QUEUE_LENGTHS):
                ratios[f"queue/{op}/{n}/Tovik"] = cells[3 + 2 * i]
    return ratios


def spread(path):
    """The coefficients of variation of a run's repetitions (Google Benchmark's "cv" aggregate),
    in percent; empty for a run without repetitions."""
    with open(path) as f:
        data = json.load(f)
    return sorted(b["real_time"] * 100 for b in data.get("benchmarks", [])
                  if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "cv")


def windows_section(t, errors, context, linux_ratios, command, linux_source, cvs=()):
    loads = context.get("load_avg") or []
    cvs = list(cvs)
    noise = ("one repetition (no spread measured)" if not cvs else
             f"coefficient of variation of the repetitions {cvs[len(cvs) // 2]:.0f}% at the "
             f"median benchmark, {cvs[-1]:.0f}% at the widest: a ratio moves by as much")
    out = [WINDOWS_BEGIN, WINDOWS_HEADING + "\n",
           "engine_bench cross-built with mingw-w64 and run under Wine on the machine above "
           "(`scripts/windows-bench.sh`). Its floors there are made of the Win32 calls the "
           "Windows side of the engine uses: `CreateFileW`, `ReadFile` and `WriteFile` at "
           "`OVERLAPPED` offsets, `CloseHandle`; the stat is an open for attributes + "
           "`GetFileInformationByHandle` (the file's identity needs a handle); the rewrite is "
           "`MoveFileExW` (no replace flag: the swap name is free) + copy back + `DeleteFileW`. "
           "Times under Wine say nothing about Windows (each call crosses to the wineserver "
           "and then to Linux), so only the ratios count: how much the engine adds on top of "
           "the same system calls. The sketch has no Windows build.\n",
           f"- Date of the run: {context.get('date', 'unknown')}",
           f"- Load average when it started: "
           f"{', '.join(f'{x:.2f}' for x in loads) if loads else 'not reported under Wine'}",
           f"- Command: `{command}`",
           f"- Spread: {noise}",
           f"- Linux ratios: {linux_source}\n",
           "| Work (30 KB databank; queues of 1, 100 and 10,000 entries) | Linux ×floor | "
           "Wine ×floor | Wine: ours | Wine: floor |",
           "|---|---|---|---|---|"]
    for label, ours, floor in FLOOR_PAIRS:
        out.append(f"| {label} | {linux_ratios.get(ours, 'n/a')} | "
                   f"{fmt_ratio(t.get(ours), t.get(floor))} | {fmt_time(t.get(ours))} | "
                   f"{fmt_time(t.get(floor))} |")
    out.append("")
    if errors:
        out.append("Benchmarks that failed their own checks: " +
                   ", ".join(f"`{k}` ({v})" for k, v in sorted(errors.items())) + "\n")
    out.append(WINDOWS_END + "\n")
    return "\n".join(out)


def replace_windows_section(text, section):
    """text with its Windows section replaced by section, or section put in front of the
    comparison's section (at the end when there is none)."""
    if WINDOWS_BEGIN in text and WINDOWS_END in text:
        before, rest = text.split(WINDOWS_BEGIN, 1)
        after = rest.split(WINDOWS_END, 1)[1].lstrip("\n")
        return before + section + "\n" + after
    anchor = "## Side by side with the libraries"
    if anchor in text:
        before, after = text.split(anchor, 1)
        return before + section + "\n" + anchor + after
    return text.rstrip() + "\n\n" + section


def compare_section(t, errors, context=None, cvs=None):
    out = ["## Side by side with the libraries a user would pick instead (compare_bench)\n",
           "Each contestant works on its own copy of the same generated databank (key=value "
           "lines with CR LF; a `[g]` group line in front for the INI libraries). "
           "×ours is the contestant's time divided by ours (above 1: we are faster); ×floor is "
           "its time divided by the floor's (plain POSIX calls on the whole path; see above "
           "why we can be below it). inih only parses, so it has no writes.\n"]
    for work, title in COMPARE_WORK:
        out.append(f"### {title}\n")
        out.append("| Contestant | " + " | ".join(
            f"{SIZE_LABEL[s]} | ×ours | ×floor" for s in SIZES) + " |")
        out.append("|---|" + "---|---|---|" * len(SIZES))
        for c in CONTESTANTS:
            cells, any_value = [], False
            for s in SIZES:
                v = t.get(f"compare/{work}/{s}/{c}")
                ours = t.get(f"compare/{work}/{s}/Tovik")
                floor = t.get(f"compare/{work}/{s}/floor")
                any_value |= v is not None
                cells.append(f"{fmt_time(v)} | {fmt_ratio(v, ours) if c != 'Tovik' else ''} | "
                             f"{fmt_ratio(v, floor) if c != 'floor' else ''}")
            if any_value:
                out.append(f"| {c} | " + " | ".join(cells) + " |")
        out.append("")
    out.append(queue_table(t, ["Tovik", "SQLite", "SQLite WAL", "floor"], "compare_bench"))
    out.append(durability_section(t, context or {}, cvs))
    if errors:
        out.append("Benchmarks that failed their own checks: " +
                   ", ".join(f"`{k}` ({v})" for k, v in sorted(errors.items())) + "\n")
    return "\n".join(out)


# The durability rows (compare_bench, 30 KB databank): (name in the run, label in the table).
DURABILITY_CONTESTANTS = [
    ("Tovik normal", "Tovik, normal durability (the default)"),
    ("Tovik full", "Tovik, full durability (`QEN_DURABILITY=full`)"),
    ("SQLite NORMAL", "SQLite, rollback journal, `synchronous=NORMAL`"),
    ("SQLite FULL", "SQLite, rollback journal, `synchronous=FULL`"),
    ("SQLite WAL NORMAL", "SQLite WAL, `synchronous=NORMAL`"),
    ("SQLite WAL FULL", "SQLite WAL, `synchronous=FULL`"),
]
DURABILITY_WORK = [("update, same length", "Update, same length"),
                   ("update, longer value", "Update, longer value"),
                   ("update, removal", "Removal"),
                   ("append of a new key", "Append of a new key")]
# File systems in memory, where a flush has nothing to wait for.
MEMORY_FILE_SYSTEMS = ("tmpfs", "ramfs", "hugetlbfs")


def named_spread(path):
    """name -> coefficient of variation of its repetitions in percent (empty without them)."""
    with open(path) as f:
        data = json.load(f)
    return {re.sub(r"/manual_time$", "", b.get("run_name", b["name"])): b["real_time"] * 100
            for b in data.get("benchmarks", [])
            if b.get("run_type") == "aggregate" and b.get("aggregate_name") == "cv"}


def durability_section(t, context, cvs=None):
    d = lambda work, who: t.get(f"durability/{work}/30KB/{who}")
    if all(d(w, c) is None for w, _ in DURABILITY_WORK for c, _ in DURABILITY_CONTESTANTS):
        return ("### What durability costs\n\nNot measured in this run (no `durability/` rows in "
                "compare_bench's output).\n")
    where = context.get("durability_file_system", "not recorded")
    files = context.get("durability_files", "not recorded")
    fs_type = where.split(" ", 1)[0]
    out = ["### What durability costs (30 KB databank)\n",
           "The four writes once more, each contestant on its own copy of the 30 KB databank, "
           "now with the flushes each durability setting asks for (the rows above wait for no "
           "disk). The Tovik rows are two engines of the same run, the second made with "
           "`QEN_DURABILITY=full` in its environment. Between iterations the Tovik files are "
           "restored and flushed, untimed, so that a timed flush does not also carry the "
           "restore's writeback; SQLite restores through its own commits, with its own setting.\n",
           f"The files lay in `{files}`: {where}."]
    device = where.split(" on ", 1)[-1].split(",", 1)[0]
    if re.match(r"/dev/x?vd[a-z]", device):
        out.append("That is the disk of a virtual machine: a flush goes to the host, whose own "
                   "caching decides what it costs.")
    if fs_type in MEMORY_FILE_SYSTEMS:
        out.append(f"**That is a file system in memory ({fs_type}): a flush has nothing to wait "
                   "for there, so these rows do not show what durability costs on a disk.**")
    out.append("")
    out.append("What each setting promises:\n")
    out.append("- Tovik, normal: every write is in the file (the system's cache) when the call "
               "returns, so a crash of the program loses nothing. A power cut may take the last "
               "appends and same-length inscriptions, but never a rewrite's old-or-new content: "
               "a longer value or a removal rewrites the file, flushes the new file before it "
               "takes the old one's place and the folder after, so the databank holds the old "
               "content or the new, whole, in both modes.")
    out.append("- Tovik, full: appends and inscriptions are flushed (`fdatasync`) before the "
               "call returns as well; a power cut loses nothing that a call acknowledged.")
    out.append("- SQLite, `synchronous=FULL` (either journal): a power cut loses no committed "
               "transaction.")
    out.append("- SQLite, rollback journal, `synchronous=NORMAL`: syncs at the critical moments "
               "but less often than FULL; SQLite's documentation allows a very small chance "
               "that a power cut at the wrong moment corrupts the database on older file "
               "systems.")
    out.append("- SQLite WAL, `synchronous=NORMAL`: a commit does not wait for the disk (only "
               "checkpoints do); a power cut may roll back the last commits, and the database "
               "stays consistent.\n")
    spreads = sorted(v for k, v in (cvs or {}).items() if k.startswith("durability/"))
    if spreads:
        out.append(f"Times are medians; the repetitions of these rows spread by a coefficient of "
                   f"variation of {spreads[len(spreads) // 2]:.0f}% at the median row and "
                   f"{spreads[-1]:.0f}% at the widest: a flush waits for the disk, and with it "
                   "for whatever else the machine writes meanwhile.\n")
    out.append("| Contestant | " + " | ".join(label for _, label in DURABILITY_WORK) + " |")
    out.append("|---|" + "---|" * len(DURABILITY_WORK))
    for who, label in DURABILITY_CONTESTANTS:
        out.append(f"| {label} | " +
                   " | ".join(fmt_time(d(work, who)) for work, _ in DURABILITY_WORK) + " |")
    out.append("")

    notes = []
    same = d("update, same length", "Tovik normal"), d("update, same length", "Tovik full")
    append = d("append of a new key", "Tovik normal"), d("append of a new key", "Tovik full")
    notes.append(f"Full durability takes Tovik's same-length update from {fmt_time(same[0])} to "
                 f"{fmt_time(same[1])} ({fmt_ratio(same[1], same[0])}) and its append from "
                 f"{fmt_time(append[0])} to {fmt_time(append[1])} "
                 f"({fmt_ratio(append[1], append[0])}).")
    rewrites = [(label.lower(), d(w, "Tovik normal"), d(w, "Tovik full"))
                for w, label in DURABILITY_WORK if w in ("update, longer value", "update, removal")]
    notes.append("Its rewrites flush in both modes: " +
                 "; ".join(f"{label} {fmt_time(n)} in normal, {fmt_time(f)} in full"
                           for label, n, f in rewrites) + ".")
    against = []
    for work, label in DURABILITY_WORK:
        ours = d(work, "Tovik full")
        rivals = [(d(work, c), c) for c in ("SQLite FULL", "SQLite WAL FULL")
                  if d(work, c) is not None]
        if ours is None or not rivals:
            continue
        v, c = min(rivals)
        against.append(f"{label.lower()} {fmt_time(ours)} against {fmt_time(v)} for {c} "
                       f"(theirs ÷ ours {fmt_ratio(v, ours)})")
    if against:
        notes.append("With nothing acknowledged to lose, Tovik full against the faster of "
                     "SQLite's FULL settings (above 1: we are faster): " + "; ".join(against) +
                     ".")
    out.append(" ".join(notes) + "\n")
    return "\n".join(out)


def goals_section(t):
    """Where another library beats us where the goals say we must lead."""
    behind = []
    for work, _ in COMPARE_WORK:
        for s in SIZES:
            ours = t.get(f"compare/{work}/{s}/Tovik")
            if ours is None:
                continue
            rivals = [c for c in CONTESTANTS if c not in ("Tovik", "floor")]
            if s == "1MB":
                rivals = INI_LIBRARIES
            elif work not in LEAD_WORK:
                continue
            for c in rivals:
                v = t.get(f"compare/{work}/{s}/{c}")
                if v is not None and v < ours:
                    behind.append((work, s, c, v, ours))
    out = ["## Where the goals are missed\n"]
    if not behind:
        out.append("None: up to 30 KB we lead every library, SQLite included, on fresh reads, "
                   "repeated reads, same-length updates and appends, and at 1 MB we lead every "
                   "INI library on every operation.\n")
    else:
        out.append("| Work | Size | Faster contestant | Its time | Ours | Ours ÷ theirs |")
        out.append("|---|---|---|---|---|---|")
        for work, s, c, v, ours in behind:
            out.append(f"| {work} | {SIZE_LABEL[s]} | {c} | {fmt_time(v)} | {fmt_time(ours)} | "
                       f"{fmt_ratio(ours, v)} |")
        out.append("")
    # Outside the goals, for the record: SQLite at 1 MB.
    notes = []
    for work, _ in COMPARE_WORK:
        ours = t.get(f"compare/{work}/1MB/Tovik")
        for c in ("SQLite", "SQLite WAL"):
            v = t.get(f"compare/{work}/1MB/{c}")
            if ours is not None and v is not None and v < ours:
                notes.append(f"{work}: {c} {fmt_time(v)} against our {fmt_time(ours)} "
                             f"({fmt_ratio(ours, v)})")
    if notes:
        out.append("At 1 MB, outside the goals, SQLite is ahead on: " + "; ".join(notes) + ".\n")
    return "\n".join(out)


AGENT_HEADING = "## The agent process (agent_bench)"


def agent_section(path, own_run=None):
    """own_run: the command of a run that measured this section alone (the rest of the document
    comes from another run)."""
    if not path or not os.path.exists(path):
        return (f"{AGENT_HEADING}\n\nNot measured in this run (the tovik "
                "program was not built).\n")
    with open(path) as f:
        a = json.load(f)
    modes = a["modes"]
    on = next(m for m in modes if m["notifications"])
    off = next(m for m in modes if not m["notifications"])

    def ms(x):
        return f"{x / 1000:.2f} ms"

    def row(label, fn):
        return f"| {label} | {fn(on)} | {fn(off)} |"

    att, bored = "reply_latency_us", "bored_reply_latency_us"
    out = [f"{AGENT_HEADING}\n",
           "The real `tovik` program, headless (`QT_QPA_PLATFORM=offscreen`) in a temporary drive "
           "prefix, spoken to only through its files; started twice in the run, once woken by "
           "file-change notifications and once with them switched off (`QEN_NOTIFICATIONS=off`: "
           "both timers poll, as before the notifications). Bored round trips are sent 20 to 22 s "
           "after the previous reply, when the agent polls every 2 s. Wake-ups are the context "
           "switches of all the agent's threads.\n",
           *([f"Measured apart from the rest of this document: `{own_run}`, finished "
              f"{datetime.datetime.fromtimestamp(os.path.getmtime(path)).isoformat(timespec='seconds')}"
              f" (load average then: {', '.join(f'{x:.2f}' for x in os.getloadavg())}).\n"]
             if own_run else []),
           "| Measure | notifications on | off |", "|---|---|---|",
           row(f"Entry appended to its interface file → reply in the function server's queue, "
               f"attentive (median of {on[att]['rounds']} round trips)",
               lambda m: ms(m[att]["median"])),
           row("… 10th / 90th percentile",
               lambda m: f"{ms(m[att]['p10'])} / {ms(m[att]['p90'])}"),
           row("… fastest / slowest", lambda m: f"{ms(m[att]['min'])} / {ms(m[att]['max'])}"),
           row(f"The same, bored (median of {on[bored]['rounds']} round trips)",
               lambda m: ms(m[bored]["median"])),
           row("… fastest / slowest",
               lambda m: f"{ms(m[bored]['min'])} / {ms(m[bored]['max'])}"),
           row("Replies found in the queue / other entries (besides the announcement)",
               lambda m: f"{m['replies_checked']} / {m['other_entries']}")]
    for i, w in enumerate(on["idle_cpu"]):
        where = ("settings databank present" if w.get("settings_databank_exists")
                 else "no settings databank yet")
        out.append(row(f"Idle, {w['from_s']:.0f}–{w['to_s']:.0f} s after the last message, "
                       f"{where}: processor time (scheduler time; from utime+stime); wake-ups",
                       lambda m, i=i: f"{m['idle_cpu'][i]['percent_of_one_core']:.3f}% of one "
                       f"core; {m['idle_cpu'][i]['percent_from_ticks']:.2f}%; "
                       f"{m['idle_cpu'][i]['wakeups_per_second']:.1f}/s"))
    worst_reply = max(on[att]["median"], on[bored]["median"])
    worst_cpu = max(w["percent_of_one_core"] for w in on["idle_cpu"])
    bored_windows = [w for w in on["idle_cpu"] if w["from_s"] >= 20] or on["idle_cpu"][-1:]
    worst_wakeups = max(w["wakeups_per_second"] for w in bored_windows)
    out.append(f"| Goal: median reply at most 2 ms in every mood | "
               f"{'met' if worst_reply <= 2000 else '**missed**'} ({ms(worst_reply)}) | |")
    out.append(f"| Goal: an idle agent at most 0.1% of one core | "
               f"{'met' if worst_cpu <= 0.1 else '**missed**'} (highest window: "
               f"{worst_cpu:.3f}%) | |")
    out.append(f"| Goal: at most 1 wake-up a second once bored | "
               f"{'met' if worst_wakeups <= 1 else '**missed**'} ({worst_wakeups:.1f}/s) | |")
    out.append(row('Ended on "BYE"', lambda m: "yes" if m.get("ended_on_bye") else "no"))
    out.append("")
    return "\n".join(out)


def replace_section(text, heading, section):
    """text with the section under heading (up to the next heading of its level or above)
    replaced by section; section appended when the heading is missing."""
    level = heading.split(" ", 1)[0]
    if heading not in text:
        return text.rstrip() + "\n\n" + section
    before, rest = text.split(heading, 1)
    ends = [i for i in range(len(rest)) if rest.startswith("\n#", i)
            and rest[i + 1:].split(" ", 1)[0] in {"#" * n for n in range(1, len(level) + 1)}]
    after = rest[ends[0] + 1:] if ends else ""
    return before + section.rstrip() + "\n\n" + after


def analysis_subsection(path, heading):
    with open(path) as f:
        analysis = f.read()
    if heading not in analysis:
        return None
    part = analysis.split(heading, 1)[1]
    for i in range(len(part)):
        if part.startswith("\n#", i):
            part = part[:i]
            break
    return heading + part.rstrip() + "\n"


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--engine")
    p.add_argument("--compare")
    p.add_argument("--agent")
    p.add_argument("--command")
    p.add_argument("--analysis")
    p.add_argument("--engine-windows")
    p.add_argument("--windows-command", default="scripts/windows-bench.sh")
    p.add_argument("--windows-section-only", action="store_true")
    p.add_argument("--agent-section-only", action="store_true")
    p.add_argument("--out", required=True)
    args = p.parse_args()

    if args.agent_section_only:
        # The agent's section and its part of the analysis, the rest of the file as it is.
        with open(args.out) as f:
            text = f.read()
        text = replace_section(text, AGENT_HEADING,
                               agent_section(args.agent, args.command or "agent_bench"))
        if args.analysis and os.path.exists(args.analysis):
            heading = "### The agent"
            part = analysis_subsection(args.analysis, heading)
            if part is not None:
                text = replace_section(text, heading, part)
        with open(args.out, "w") as f:
            f.write(text.rstrip() + "\n")
        return

    windows = None
    if args.engine_windows:
        windows = load_times(args.engine_windows)
        windows_spread = spread(args.engine_windows)
    if args.windows_section_only:
        if windows is None:
            p.error("--windows-section-only needs --engine-windows")
        with open(args.out) as f:
            text = f.read()
        if args.engine:
            ratios = linux_ratios_from_times(load_times(args.engine)[0])
            source = f"from {args.engine}"
        else:
            ratios = linux_ratios_from_document(text)
            source = ("as the Linux run above shows them (its section \"The engine against its "
                      "floors\")")
        text = replace_windows_section(text, windows_section(*windows, ratios,
                                                             args.windows_command, source,
                                                             windows_spread))
        with open(args.out, "w") as f:
            f.write(text.rstrip() + "\n")
        return
    for needed in ("engine", "compare", "command"):
        if getattr(args, needed) is None:
            p.error(f"--{needed} is required")

    engine, engine_errors, context = load_times(args.engine)
    compare, compare_errors, compare_context = load_times(args.compare)
    m = machine()
    loads = context.get("load_avg") or []
    loads2 = compare_context.get("load_avg") or []
    doc = ["# Benchmarks\n",
           "Produced by one run of `scripts/bench.sh`; every figure below comes from that run. "
           "Times are wall-clock medians of the repetitions (Google Benchmark's `median` "
           "aggregate), each iteration timing only the work itself (files are changed and "
           "restored between iterations, untimed). Files lie in the page cache of an ext4 file "
           "system; no contestant waits for the disk (SQLite runs with `synchronous=OFF`; "
           "this project's rewrites, which always wait for it, run over a file system with "
           "their flushes taken out), except where a library does so by itself when it saves "
           "(GKeyFile, QSettings), in the rows marked *flushed* (the same rewrites as programs "
           "run them) and in the section on what durability costs.\n",
           f"- Commit measured: {commit()}",
           f"- Date of the run: {context.get('date') or datetime.datetime.now().isoformat()}",
           f"- Machine: {m['nproc']} processors, {m['cpu']}, Linux {m['kernel']}",
           f"- Load average when engine_bench started: {', '.join(f'{x:.2f}' for x in loads)}; "
           f"when compare_bench started: {', '.join(f'{x:.2f}' for x in loads2)}",
           f"- Command: `{args.command}`\n"]
    doc.append(goals_section(compare))
    doc.append(engine_section(engine, engine_errors))
    if windows is not None:
        doc.append(windows_section(*windows, linux_ratios_from_times(engine),
                                   args.windows_command, "from the Linux run above",
                                   windows_spread))
    doc.append(compare_section(compare, compare_errors, compare_context,
                               named_spread(args.compare)))
    doc.append(agent_section(args.agent))
    if args.analysis and os.path.exists(args.analysis):
        with open(args.analysis) as f:
            doc.append(f.read())
    with open(args.out, "w") as f:
        f.write("\n".join(doc).rstrip() + "\n")


if __name__ == "__main__":
    main()
