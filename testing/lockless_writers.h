// Running programs that take no lock (the test peer, a shell's >>) beside our own in the
// multi-process tests.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testing/child_process.h"

namespace tovik::testing {

// Whether programs that take no lock may append to one file at once here. On Linux a plain
// append (O_APPEND) lands whole at the end. With Windows semantics a plain append seeks to the
// end and then writes, so two that append at once may write over each other's lines, whoever
// they are; there they take turns. (A file held open there does not move either: see
// HeldFileMoves.) Probed once in a fresh temporary prefix.
bool PlainAppendsMayMeet();

// A program and its standard input.
using Program = std::pair<std::vector<std::string>, std::string>;

// A person's >> in a shell: `count` appends to `host_path`, each its own redirection of a
// printf of `format` whose every %d is the append's number (from 0). Nothing where the build
// has no shell (`shell` empty).
std::optional<Program> ShellAppends(const std::string& shell, const std::string& host_path,
                                    const std::string& format, int count);

// Runs the programs, each in a thread of its own, or one after another when `turns`; gives
// their results in order.
std::vector<ChildResult> RunPrograms(const std::vector<Program>& programs, bool turns,
                                     const ExtraEnv& env = {});

}  // namespace tovik::testing
