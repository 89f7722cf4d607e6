// Entry lookups: by value (FindEntry, FindSerial, FindSerialNumber), by line number
// (QueryByLineNumber, with the line cache) and the line count (NumberOfLines, with the
// line-count cache).
#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include <qen/databank.h>
#include "common/text.h"
#include "databank/internal/databank_state.h"
#include "databank/internal/lines.h"
#include "databank/internal/scanner.h"
#include "platform/line_reader.h"

namespace qen::databank {

namespace {

// Scans every entry of the databank; the key part (trimmed) of the last entry for which
// matches(parts) holds is the result. serial receives the serial of the opened file (0 when
// no file was opened).
template <typename Matches>
std::string LastMatchingKey(internal::DatabankState& s, const std::string& name,
                            const std::string& path, int& serial, Matches matches) {
  // Set before the early returns, so that they report 0.
  serial = 0;
  // A path ending in a backslash names a folder, not a databank.
  if (path.empty() || internal::EndsWithBackslash(path)) return {};
  std::unique_ptr<platform::InputFile> in = s.OpenReadIfPresent(name, path);
  if (!in) return {};
  serial = in->serial();
  internal::ScanBuffer buffer(s.scan_buffer, s.scan_busy);
  platform::LineReader reader(*in, buffer.get());
  std::string_view line;
  internal::EntryParts parts;
  std::string result;
  while (reader.Next(line)) {
    // The scan goes on after a match, so a later entry replaces an earlier one. The key is copied
    // into result because parts only holds views into the current line.
    if (internal::SplitEntry(line, parts) && matches(parts)) result = text::Trim(parts.key);
  }
  return result;
}

// The databank file of a path when it can be read, with a length above 0.
std::optional<platform::FileStamp> NonEmptyFile(internal::DatabankState& s, const std::string& name,
                                                const std::string& path) {
  // Callers treat nullopt as "no lines": a blank path, a folder, a missing file and an empty one
  // all end here, before anything is opened.
  if (path.empty() || internal::EndsWithBackslash(path)) return std::nullopt;
  std::optional<platform::FileStamp> info = s.StampWaiting(name, path);
  if (!info || info->size == 0) return std::nullopt;
  return info;
}

// Lines are counted in 64 bits and cut to the 32-bit result only here: 2147483648 becomes
// 2147483647.
int32_t ClampCount(int64_t count) {
  return static_cast<int32_t>(std::min<int64_t>(count, std::numeric_limits<int32_t>::max()));
}

}  // namespace

std::string Databank::FindEntry(const std::string& name, const std::string& search_text) {
  State& s = *state_;
  // A view into search_text, which outlives the scan that uses it.
  const std::string_view needle = text::TrimView(search_text);
  int serial = 0;
  const std::string result = LastMatchingKey(
      s, name, ResolveDatabankPath(name), serial, [needle](const internal::EntryParts& parts) {
        // Finds the needle anywhere in the value, ignoring letter case. An entry without a value,
        // such as "a=", does not match, whatever the needle.
        return !parts.value.empty() && text::ContainsIgnoreCase(parts.value, needle);
      });
  s.Log("Database " + name + " serial " + std::to_string(serial) + " FindEntry [" + search_text +
        "] ==>> [" + result + "]");
  return result;
}

// The value must equal the entry's whole trimmed value, while base_key need only occur somewhere
// in the key. With "User1=bob", "User2=ann" and "User3=Bob", base "User" and value "bob" give
// "User3", the last match.
std::string Databank::FindSerial(const std::string& name, const std::string& base_key,
                                 const std::string& value) {
  State& s = *state_;
  const std::string_view base = text::TrimView(base_key);
  const std::string_view wanted = text::TrimView(value);
  int serial = 0;
  const std::string result = LastMatchingKey(
      s, name, ResolveDatabankPath(name), serial,
      [base, wanted](const internal::EntryParts& parts) {
        const std::string_view key = text::TrimView(parts.key);
        // A blank key is refused because an entry such as "=bob" could otherwise replace an
        // earlier result with an empty one.
        return !key.empty() && text::EqualsIgnoreCase(text::TrimView(parts.value), wanted) &&
               text::ContainsIgnoreCase(key, base);
      });
  s.Log("Database " + name + " serial " + std::to_string(serial) + " FindSerial ==>> [" + result +
        "]");
  return result;
}

int32_t Databank::FindSerialNumber(const std::string& name, const std::string& base_key,
                                   const std::string& value) {
  const std::string key = FindSerial(name, base_key, value);
  // Covers both no match (an empty key) and a key with nothing after the base, and keeps the
  // substr below within the key. For key "User12" and base "User", the text from index 4 on, "12",
  // gives 12.
  if (key.size() <= base_key.size()) return 0;
  // Throws std::out_of_range for a number outside the signed 32-bit range.
  return text::ToInt32(text::ReadNumber(std::string_view(key).substr(base_key.size())));
}

// Lines count from 1. A number of 0 or below, or one past the end, reads the whole file and gives
// an empty entry.
DatabankEntry Databank::QueryByLineNumber(const std::string& name, int32_t line_number) {
  State& s = *state_;
  const std::string path = ResolveDatabankPath(name);
  // Stamped before the file is opened: should it change in between, what is read gets cached under
  // the old stamp, which the changed file no longer matches.
  const std::optional<platform::FileStamp> info = NonEmptyFile(s, name, path);
  if (!info) return {};

  const internal::LineSlot* hit = s.caches.line.Find([&](const internal::LineSlot& slot) {
    // The stamp ties a slot to one state of the file, so a change to it makes the slot miss. The
    // name is compared as the caller spelled it, before resolution.
    return slot.stamp == *info && slot.line_number == line_number && slot.name == name;
  });
  if (hit != nullptr) {
    s.Log("Database " + name + " Query by linenumber [" + std::to_string(line_number) +
          "] ==>> DeCached [" + hit->entry.Key + " = " + hit->entry.Value + "]");
    return hit->entry;
  }

  DatabankEntry result;
  int serial = 0;
  {
    // The block ends the reader, the buffer and the open file before the result is cached and
    // logged.
    std::unique_ptr<platform::InputFile> in = s.OpenReadIfPresent(name, path);
    if (!in) return {};
    serial = in->serial();
    internal::ScanBuffer buffer(s.scan_buffer, s.scan_busy);
    platform::LineReader reader(*in, buffer.get());
    std::string_view line;
    internal::EntryParts parts;
    int64_t count = 0;
    bool reached = false;
    bool last_empty = false;
    while (reader.Next(line)) {
      if (++count == line_number) {
        reached = true;
        // A line without "=" counts as reached but leaves result empty.
        if (internal::SplitEntry(line, parts)) {
          result = {text::Trim(parts.key), text::Trim(parts.value)};
        }
        break;
      }
      // Not run for the requested line, because of the break; it matters only when the scan
      // reaches the end of the file.
      last_empty = line.empty();
    }
    if (!reached) {
      // The whole file was read on the way: its line count comes for free.
      s.caches.line_count.Store({name, *info, ClampCount(count - (last_empty ? 1 : 0))});
    }
  }
  // Empty results are cached too, so asking again for a line past the end does not read the
  // unchanged file again.
  s.caches.line.Store({name, *info, line_number, result});
  s.Log("Database " + name + " serial " + std::to_string(serial) + " QueryByLineNumber [" +
        std::to_string(line_number) + "] ==>> [" + result.Key + "=" + result.Value + "]");
  return result;
}

// Gives 0 for a databank that is missing or empty. Lines without "=" count as well.
int32_t Databank::NumberOfLines(const std::string& name) {
  State& s = *state_;
  const std::string path = ResolveDatabankPath(name);
  const std::optional<platform::FileStamp> info = NonEmptyFile(s, name, path);
  if (!info) return 0;

  const internal::LineCountSlot* hit =
      s.caches.line_count.Find([&](const internal::LineCountSlot& slot) {
        return slot.stamp == *info && slot.name == name;
      });
  // The slot may come from a QueryByLineNumber call that ran past the end. Unlike there, a hit is
  // not logged.
  if (hit != nullptr) return hit->count;

  int64_t count = 0;
  int serial = 0;
  {
    std::unique_ptr<platform::InputFile> in = s.OpenReadIfPresent(name, path);
    // The file may have gone since it was stamped; this 0 is not cached.
    if (!in) return 0;
    serial = in->serial();
    internal::ScanBuffer buffer(s.scan_buffer, s.scan_busy);
    platform::LineReader reader(*in, buffer.get());
    std::string_view line;
    bool last_empty = false;
    while (reader.Next(line)) {
      ++count;
      last_empty = line.empty();
    }
    // Takes off one line at most: "a=1" followed by two empty lines counts 2.
    if (last_empty) --count;  // a file ending in two line breaks counts one line fewer
  }
  const int32_t lines = ClampCount(count);
  s.caches.line_count.Store({name, *info, lines});
  s.Log("Database " + name + " serial " + std::to_string(serial) + "(number of lines) ==>> [" +
        std::to_string(lines) + "]");
  return lines;
}

}  // namespace qen::databank
