// The engine's five small caches (read, write, line, line count, serial). Each has three slots
// and its own slot index; a store first advances the index by one modulo 3, so the first store
// after start lands in slot 1 and each store replaces the one made three stores earlier. A hit
// neither moves nor refreshes a slot. A slot is valid only while its file's stamp is unchanged;
// an emptied slot carries the empty stamp (size -1), which no existing file ever has.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <qen/databank.h>
#include <qen/platform/file_system.h>

namespace qen::databank::internal {

template <typename Slot>
class SlotRing {
 public:
  void Store(Slot slot) {
    index_ = (index_ + 1) % 3;
    slots_[index_] = std::move(slot);
  }

  // The first slot (in the order 0, 1, 2) for which match(slot) holds, or nullptr.
  template <typename Match>
  const Slot* Find(Match match) const {
    for (const Slot& slot : slots_) {
      if (match(slot)) return &slot;
    }
    return nullptr;
  }

  template <typename Match>
  void EmptyWhere(Match match) {
    for (Slot& slot : slots_) {
      if (match(slot)) slot = Slot{};
    }
  }

  void Reset() {
    slots_ = {};
    index_ = 0;
  }

  int index() const { return index_; }
  const std::array<Slot, 3>& slots() const { return slots_; }

 private:
  std::array<Slot, 3> slots_{};
  int index_ = 0;
};

// Read cache and write cache. The read cache keeps path, key and value trimmed; the write cache
// keeps key and value as Set was given them (compared trimmed).
struct ValueSlot {
  std::string path;
  platform::FileStamp stamp;
  std::string key;
  std::string value;
};

struct LineSlot {
  std::string name;  // as the caller gave it
  platform::FileStamp stamp;
  int32_t line_number = 0;
  DatabankEntry entry;
};

struct LineCountSlot {
  std::string name;
  platform::FileStamp stamp;
  int32_t count = 0;
};

struct SerialSlot {
  std::string name;
  platform::FileStamp stamp;
  std::string base_key;
  int32_t next_free = 0;
};

// Where the first entry of a key stood in one version of a databank file (the one last found
// by Set or Query), so that a Set meeting that very version reads the line alone instead of
// searching the file. Only a hint: the line is checked before it is used.
struct KnownLine {
  bool valid = false;
  std::string path;  // trimmed
  std::string key;   // trimmed
  platform::FileStamp stamp;
  int64_t offset = 0;
  size_t length = 0;
  size_t equals = 0;

  bool Matches(std::string_view trimmed_path, std::string_view trimmed_key,
               const platform::FileStamp& now) const;
  void Remember(std::string_view trimmed_path, std::string_view trimmed_key,
                const platform::FileStamp& seen, int64_t line_offset, size_t line_length,
                size_t line_equals);
  // An inscription changed the file from one stamp to the next without moving a line.
  void Restamp(const platform::FileStamp& from, const platform::FileStamp& to) {
    if (valid && stamp == from) stamp = to;
  }
  void Forget() { valid = false; }
};

struct Caches {
  SlotRing<ValueSlot> read;
  SlotRing<ValueSlot> write;
  SlotRing<LineSlot> line;
  SlotRing<LineCountSlot> line_count;
  SlotRing<SerialSlot> serial;
  KnownLine known_line;  // not a cache of values: Reset and Invalidate forget it as well

  // Empties every slot of all five caches and sets every slot index back to 0.
  void Reset();
  // Empties each slot one of whose named fields equals the text (both sides trimmed, letter
  // case ignored): path or key (read, write), name or entry key (line), name or base key
  // (serial), name (line count). Slot indexes stay.
  void Invalidate(std::string_view text);
  // Empties every slot that carries this stamp: the file changed without its stamp showing it
  // (a write of the same length within the file system's timestamp granularity). The known
  // line stays: such a write, an inscription, moves no line.
  void Forget(const platform::FileStamp& stamp);
};

}  // namespace qen::databank::internal
