/*
 * Empties cached answers in three widths: everything, whatever mentions a given text, or whatever
 * carries a given file stamp. It also keeps one remembered line position, which is usable only
 * while path, key and stamp all still agree.
 */
#include "databank/internal/caches.h"

#include "common/text.h"

namespace qen::databank::internal {

void Caches::Reset() {
  read.Reset();
  write.Reset();
  line.Reset();
  line_count.Reset();
  serial.Reset();
  known_line.Forget();
}

// The text may be a databank's name or a key, so each slot is tested on both: " tds " matches the
// key "TDS" in whichever databank it was cached for.
void Caches::Invalidate(std::string_view text) {
  const std::string_view wanted = text::TrimView(text);
  auto same = [wanted](std::string_view field) {
    return text::EqualsIgnoreCase(text::TrimView(field), wanted);
  };
  auto value_slot = [&](const ValueSlot& s) { return same(s.path) || same(s.key); };
  read.EmptyWhere(value_slot);
  write.EmptyWhere(value_slot);
  line.EmptyWhere([&](const LineSlot& s) { return same(s.name) || same(s.entry.Key); });
  line_count.EmptyWhere([&](const LineCountSlot& s) { return same(s.name); });
  serial.EmptyWhere([&](const SerialSlot& s) { return same(s.name) || same(s.base_key); });
  if (same(known_line.path) || same(known_line.key)) known_line.Forget();
}

void Caches::Forget(const platform::FileStamp& stamp) {
  auto carries = [&stamp](const auto& slot) { return slot.stamp == stamp; };
  read.EmptyWhere(carries);
  write.EmptyWhere(carries);
  line.EmptyWhere(carries);
  line_count.EmptyWhere(carries);
  serial.EmptyWhere(carries);
}

// The caller trims both texts first. Key case is ignored but path case counts, so a path spelled
// differently is simply a miss. The stamp must be equal because an offset is worthless once the
// file has changed.
bool KnownLine::Matches(std::string_view trimmed_path, std::string_view trimmed_key,
                        const platform::FileStamp& now) const {
  return valid && stamp == now && trimmed_path == path && text::EqualsIgnoreCase(trimmed_key, key);
}

void KnownLine::Remember(std::string_view trimmed_path, std::string_view trimmed_key,
                         const platform::FileStamp& seen, int64_t line_offset, size_t line_length,
                         size_t line_equals) {
  valid = true;
  path.assign(trimmed_path);
  key.assign(trimmed_key);
  stamp = seen;
  offset = line_offset;
  length = line_length;
  equals = line_equals;
}

}  // namespace qen::databank::internal
