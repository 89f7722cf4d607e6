#include "databank/caches.h"

#include "platform/text.h"

namespace tovik::databank::internal {

void Caches::Reset() {
  read.Reset();
  write.Reset();
  line.Reset();
  line_count.Reset();
  serial.Reset();
}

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
}

void Caches::Forget(const platform::FileStamp& stamp) {
  auto carries = [&stamp](const auto& slot) { return slot.stamp == stamp; };
  read.EmptyWhere(carries);
  write.EmptyWhere(carries);
  line.EmptyWhere(carries);
  line_count.EmptyWhere(carries);
  serial.EmptyWhere(carries);
}

}  // namespace tovik::databank::internal
