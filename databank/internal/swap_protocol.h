// What the writers' and the readers' halves of the swap protocol share (databank/swap.cpp holds
// the table of its states): the pace and the patience of their waits, and how they tell one
// file from another.
#pragma once

#include <string>

#include <qen/platform/file_system.h>

namespace qen::databank::internal {

// Pause between two checks for the swap file: short against the 1 s and 7 s thresholds, long
// enough that a wait does not keep a processor busy.
inline constexpr double kSwapPoll = 0.02;
// A swap file that stays this long (seconds) without its rewrite at work is a leftover.
inline constexpr double kStaleAfter = 7.0;
// The longest a wait for one databank's swap file goes on, however often the file there changes
// or its rewrite still holds it: several times the 7 s, so that a rewrite at work ends well
// within it, while a lock that a stuck program holds (or one that network file systems never
// show across computers), or a swap file that looks new on every look, fails the call instead of
// keeping it waiting for ever.
inline constexpr double kGiveUpAfter = 60.0;

// Seconds from then to now on the seconds-since-midnight timer. A reading that went back by
// more than half a day passed midnight.
double Elapsed(double then, double now);

// The last name of a Windows path (all of it when it holds no backslash).
std::string LastName(const std::string& path);

// The same file, and not moved (or written) since: a swap file that a new rewrite put under the
// name (even the same file again, once it went back into its databank) is a new one.
bool Unchanged(const platform::EntryInfo& a, const platform::EntryInfo& b);

}  // namespace qen::databank::internal
