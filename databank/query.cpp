// Reading one value (Query) through the read and write caches, cache maintenance, and the two
// line splitters.
#include <optional>
#include <string>
#include <vector>

#include <qen/databank.h>
#include "common/text.h"
#include "databank/entry_finder.h"
#include "databank/internal/databank_state.h"
#include "databank/internal/lines.h"
#include "databank/internal/scanner.h"
#include "platform/line_reader.h"

namespace qen::databank {

std::string Databank::Query(const std::string& name, const std::string& key) {
  State& s = *state_;
  s.query_found_no_databank = false;
  if (name.empty() || key.empty()) return {};
  // The memo itself, not a copy: nothing before the file is read resolves another name.
  const std::string& resolved = ResolvedPath(name);
  const std::string_view trimmed_name = text::TrimView(name);
  const std::string_view trimmed_key = text::TrimView(key);

  // One file-system query answers both whether the file exists and its stamp; every slot is
  // compared with that one stamp. A file that had changed at its last reading is likely to
  // have changed again: it is opened at once and the stamp taken from the open file, which
  // spares the path lookup of a separate query (and pairs the stamp with what is read).
  const std::string_view trimmed_path = text::TrimView(resolved);
  std::unique_ptr<platform::InputFile> in;
  std::optional<platform::FileStamp> info;
  bool stamp_of_open_file = false;
  if (!resolved.empty() && trimmed_path == s.changing_path) {
    in = s.OpenReadIfPresent(name, resolved);
    if (in) info = in->Stamp();
    stamp_of_open_file = true;
    // No longer to be told through the opening (a shared folder's other mount moved it): the
    // path is asked, as for any file.
    if (in && !info) {
      in.reset();
      stamp_of_open_file = false;
      info = s.StampWaiting(name, resolved);
    }
  } else if (!resolved.empty()) {
    info = s.StampWaiting(name, resolved);
  }
  if (!info) {
    if (s.logging) {
      WriteDatabankLog("Database " + std::string(trimmed_name) + " serial " + " Query [" +
                       std::string(trimmed_key) + "] ==>> DATABANK NOT FOUND!!");
    }
    s.query_found_no_databank = true;
    return {};
  }

  auto matches = [&](const internal::ValueSlot& slot) {
    return !slot.path.empty() && slot.stamp == *info && text::TrimView(slot.path) == trimmed_path &&
           text::TrimView(slot.key) == trimmed_key;
  };
  if (const internal::ValueSlot* hit = s.caches.write.Find(matches)) {
    s.changing_path.clear();
    std::string value = text::Trim(hit->value);
    if (s.logging) {
      WriteDatabankLog("Database " + std::string(trimmed_name) + " Query [" +
                       std::string(trimmed_key) + "] ==>> DeCached from write cache [" + value +
                       "]");
    }
    return value;
  }
  if (const internal::ValueSlot* hit = s.caches.read.Find(matches)) {
    s.changing_path.clear();
    std::string value = text::Trim(hit->value);
    if (s.logging) {
      WriteDatabankLog("Database " + std::string(trimmed_name) + " Query [" +
                       std::string(trimmed_key) + "] ==>> DeCached from read cache [" + value +
                       "]");
    }
    return value;
  }

  const std::string path = resolved;  // RemoveEntry below resolves again
  // No such key, while a rewrite of ours is at work: the file read may be one that a program
  // taking no lock created in the databank's place a moment ago. Read again once it is done
  // (and again after the next one, up to a few times: rewrites may follow each other closely).
  // replaced: the file read no longer stands at the path.
  auto read_again = [&](bool replaced) {
    return s.requeries < internal::kMaxRequeries &&
           ((replaced && s.fs.Stamp(path)) || s.WaitForRewriteAtWork(name, path));
  };
  auto query_again = [&] {
    ++s.requeries;
    s.changing_path.clear();
    struct Done {
      int& count;
      ~Done() { --count; }
    } done{s.requeries};
    return Query(name, key);
  };
  // (Just created by a program that takes no lock, and not yet written.)
  if (info->size == 0) return read_again(false) ? query_again() : std::string();

  const std::string_view path_trimmed = text::TrimView(path);
  bool found = false;
  bool replaced = false;  // the file read no longer stands at the path
  std::string result;
  int serial = 0;
  {
    if (!in) in = s.OpenReadIfPresent(name, path);
    if (!in) {
      if (s.logging) {
        WriteDatabankLog("Database " + std::string(trimmed_name) + " serial " + " Query [" +
                         std::string(trimmed_key) + "] ==>> DATABANK NOT FOUND!!");
      }
      s.query_found_no_databank = true;
      return {};
    }
    serial = in->serial();
    s.changing_path = path_trimmed;
    // A key that holds "=" or a line break matches no key part.
    if (trimmed_key.find('=') == std::string_view::npos && !internal::HasLineBreak(trimmed_key)) {
      internal::ScanBuffer buffer(s.scan_buffer, s.scan_busy);
      // The size of the very file being read tells where it ends (a file stat'ed before it was
      // opened may have been replaced since, by a longer one).
      const internal::FoundEntry entry =
          internal::FindEntry(*in, buffer.get(), trimmed_key, stamp_of_open_file ? info->size : -1);
      if (entry.found) {
        found = true;
        result = text::Trim(entry.line.substr(entry.equals + 1));
        s.caches.known_line.Remember(path_trimmed, trimmed_key, *info, entry.offset,
                                     entry.line.size(), entry.equals);
      }
    }
    if (!found) {
      // Replaced since it was opened: a rewrite put its new content in place meanwhile.
      const std::optional<platform::FileStamp> read = in->Stamp();
      const std::optional<platform::FileStamp> now = s.fs.Stamp(path);
      replaced = !read || !now || !platform::SameFile(*read, *now);
    }
    in.reset();
  }

  if (!found && read_again(replaced)) return query_again();

  // The stamp taken before the read: should the file change while it is read, the slot can
  // only miss later, never answer for a version it was not read from.
  platform::FileStamp stamp = *info;
  if (found && result.empty()) {
    RemoveEntry(name, key);
    const auto after = s.fs.Stamp(path);
    stamp = after ? *after : platform::FileStamp{};
  }
  s.caches.read.Store({std::string(path_trimmed), stamp, std::string(trimmed_key), result});
  if (s.logging) {
    WriteDatabankLog("Database " + std::string(trimmed_name) + " serial " + std::to_string(serial) +
                     " Query [" + std::string(trimmed_key) + "] ==>> [" + result + "]");
  }
  return result;
}

Lookup Databank::LookUp(const std::string& name, const std::string& key) {
  Lookup lookup;
  lookup.value = Query(name, key);
  if (!lookup.value.empty()) {
    lookup.presence = Presence::kFound;
  } else if (state_->query_found_no_databank || text::TrimView(name).empty()) {
    lookup.presence = Presence::kNoDatabank;
  }
  return lookup;
}

std::optional<std::vector<DatabankEntry>> Databank::ListEntries(const std::string& name) {
  const std::string path = ResolveDatabankPath(name);
  if (text::TrimView(name).empty() || path.empty() || !state_->fs.Exists(path)) {
    return std::nullopt;
  }
  const std::string content = platform::ReadWholeFile(state_->fs, path);
  std::vector<DatabankEntry> entries;
  for (const char *p = content.data(), *end = p + content.size(); p < end;) {
    const char* brk = platform::FindLineBreak(p, end);
    const std::string_view line(p, static_cast<size_t>(brk - p));
    p = platform::AfterLineBreak(brk, end);
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string key = text::Trim(line.substr(0, equals));
    if (key.empty()) continue;
    entries.push_back({std::move(key), text::Trim(line.substr(equals + 1))});
  }
  return entries;
}

void Databank::ResetDatabankCaches() { state_->caches.Reset(); }

void Databank::InvalidateDatabankCaches(const std::string& text) {
  state_->caches.Invalidate(text);
}

std::string Databank::KeyOfLine(const std::string& line) {
  internal::EntryParts parts;
  if (!internal::SplitEntry(line, parts)) return {};  // a line without "=" has no key
  return text::Trim(parts.key);
}

std::string Databank::ValueOfLine(const std::string& line) {
  internal::EntryParts parts;
  if (!internal::SplitEntry(line, parts)) return text::Trim(line);
  return text::Trim(parts.value);
}

}  // namespace qen::databank
