// Serial lists: values kept under a base key followed by 1, 2, 3, ..., with the serial cache
// that spares the search for the next free serial; and numbered file names.
#include <limits>
#include <optional>
#include <string>

#include <qen/databank.h>
#include <qen/error.h>
#include "common/text.h"
#include "databank/internal/databank_state.h"
#include "databank/internal/lines.h"

namespace qen::databank {

namespace {

std::string SerialKey(const std::string& base_key, int32_t serial) {
  return base_key + std::to_string(serial);
}

// The serial k (1 <= k <= last) when key, as the file holds it (trimmed), is the list's key
// base_key + k; 0 otherwise.
int32_t SerialInList(std::string_view key, const std::string& base_key, int32_t last) {
  const std::string prefix = text::TrimLeft(base_key);
  if (key.size() <= prefix.size() || !text::StartsWithIgnoreCase(key, prefix)) return 0;
  const std::string_view digits = key.substr(prefix.size());
  if (digits.size() > 10 || digits.front() == '0') return 0;
  int64_t k = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    k = k * 10 + (c - '0');
  }
  return k <= last ? static_cast<int32_t>(k) : 0;
}

}  // namespace

int32_t Databank::NextFreeSerial(const std::string& name, const std::string& base_key) {
  State& s = *state_;
  const std::string path = ResolveDatabankPath(name);
  const bool valid_path = !path.empty() && !internal::EndsWithBackslash(path);
  if (valid_path) {
    if (const std::optional<platform::FileInfo> info = s.fs.Stat(path)) {
      const internal::SerialSlot* hit = s.caches.serial.Find([&](const internal::SerialSlot& slot) {
        return slot.stamp == info->stamp && slot.name == name && slot.base_key == base_key;
      });
      if (hit != nullptr) return hit->next_free;
    }
  }
  int32_t n = 1;
  while (n < std::numeric_limits<int32_t>::max() && !Query(name, SerialKey(base_key, n)).empty()) {
    ++n;
  }
  if (valid_path) {
    if (const std::optional<platform::FileInfo> info = s.fs.Stat(path)) {
      s.caches.serial.Store({name, info->stamp, base_key, n});
    }
  }
  return n;
}

void Databank::AppendSerial(const std::string& name, const std::string& base_key,
                            const std::string& value) {
  State& s = *state_;
  s.Log("Database " + name + " Append serial [" + base_key + "] [" +
        std::string(internal::FirstLine(value)) + "]");
  const int32_t n = NextFreeSerial(name, base_key);
  const std::string key = SerialKey(base_key, n);
  Set(name, key, value);
  // Only a value that Set really wrote takes the serial; otherwise n is still free.
  const bool written = internal::IsWritableKey(key) &&
                       !text::TrimView(internal::FirstLine(value)).empty() &&
                       n < std::numeric_limits<int32_t>::max();
  if (!written) return;
  const std::string path = ResolveDatabankPath(name);
  if (path.empty() || internal::EndsWithBackslash(path)) return;
  if (const std::optional<platform::FileInfo> info = s.fs.Stat(path)) {
    s.caches.serial.Store({name, info->stamp, base_key, n + 1});
  }
}

void Databank::SimpleAddSerial(const std::string& name, const std::string& base_key,
                               const std::string& value, int32_t serial) {
  State& s = *state_;
  const std::string key = text::Trim(base_key) + std::to_string(serial);
  if (!internal::IsWritableKey(key)) return;  // would split or shift the entry's line
  const std::string written_value(internal::FirstLine(value));
  RemoveEntry(name, key);
  const int file_serial = s.AppendEntry(name, ResolveDatabankPath(name), key + "=" + written_value);
  s.Log("Database " + name + " serial " + std::to_string(file_serial) + " SimpleAddSerial [" +
        base_key + "], [" + written_value + "]");
}

void Databank::RemoveSerial(const std::string& name, const std::string& base_key,
                            const std::string& value) {
  const int32_t last = NextFreeSerial(name, base_key) - 1;
  if (last <= 0) return;

  // The key of the list that holds the value. FindSerial also matches keys that merely
  // contain the base key; when its answer is no key of this list, the list itself is searched.
  // A value that the list does not hold changes nothing.
  std::string found = FindSerial(name, base_key, value);
  int32_t k = SerialInList(found, base_key, last);
  for (int32_t i = 1; k == 0 && i <= last; ++i) {
    const std::string key = SerialKey(base_key, i);
    if (text::EqualsIgnoreCase(Query(name, key), text::TrimView(value))) {
      k = i;
      found = key;
    }
  }
  if (k == 0) return;

  if (last == 1) {
    RemoveEntry(name, SerialKey(base_key, 1));
    return;
  }
  const std::string last_key = SerialKey(base_key, last);
  const std::string last_value = Query(name, last_key);
  Set(name, found, last_value);
  RemoveEntry(name, last_key);
}

void Databank::RemoveAllSerials(const std::string& name, const std::string& base_key) {
  State& s = *state_;
  const std::string_view base = text::TrimView(base_key);
  // A blank base key is contained in every key: removing "its" list would empty the databank.
  if (base.empty()) return;
  const std::string path = ResolveDatabankPath(name);
  const std::string not_found =
      "Database " + name + " serial 0 RemoveAllSerials [" + base_key + "] DATABANK NOT FOUND!!";
  if (path.empty() || internal::EndsWithBackslash(path)) {
    // The swap name is allocated (and waited for) before the databank is looked for, as in
    // every rewrite: the log shows it either way.
    AllocateSwap(name);
    s.Log(not_found);
    return;
  }
  auto keep = [base](std::string_view line) {
    internal::EntryParts parts;
    return !(internal::SplitEntry(line, parts) &&
             text::ContainsIgnoreCase(text::TrimView(parts.key), base));
  };
  const State::Rewrite rewrite = s.RewriteThroughSwap(name, path, State::KeepLines(keep, ""));
  if (!rewrite.done) {
    s.Log(not_found);  // missing, or vanished before it could be moved aside
    return;
  }
  s.Log("Database " + name + " serial " + std::to_string(rewrite.databank_serial) +
        " RemoveAllSerials [" + base_key + "]");
  s.Log("Swap serial " + std::to_string(rewrite.swap_serial) + " RemoveAllSerials");
}

int32_t Databank::SerialFromKey(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) < 'A') {
      // Throws std::out_of_range for a number outside the signed 32-bit range.
      return text::ToInt32(text::ReadNumber(std::string_view(text).substr(i)));
    }
  }
  return 0;
}

std::string Databank::FreeNumberedFileName(std::string& folder) {
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  // Far more files than a folder of numbered files ever holds: a file system that says every
  // name exists fails the call instead of counting on for ever.
  constexpr int64_t kMostNumbers = 1'000'000;
  for (int64_t n = 1; n <= kMostNumbers; ++n) {
    std::string candidate = folder + std::to_string(n);
    if (!state_->fs.Exists(candidate)) return candidate;
  }
  throw SystemError("FreeNumberedFileName", folder,
                    "the names 1 to " + std::to_string(kMostNumbers) + " are all taken");
}

}  // namespace qen::databank
