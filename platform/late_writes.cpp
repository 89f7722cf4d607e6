// Late writes in moved files: waiting for their writers, and the late files kept meanwhile.
#include "platform/late_writes.h"

#include <algorithm>
#include <optional>
#include <random>
#include <vector>

#include <qen/error.h>
#include "common/text.h"
#include "platform/durability.h"

namespace qen::platform {

namespace {

// Between two questions whether writers remain: a shell's >> holds its file for microseconds.
constexpr double kWritersPoll = 0.001;

std::string ReadToEnd(InputFile& in) {
  std::string bytes;
  char block[16 * 1024];
  while (const size_t n = in.Read(block, sizeof block)) bytes.append(block, n);
  return bytes;
}

std::string Token() {
  static const char kDigits[] = "0123456789abcdef";
  // Seeded from the system once per thread: a random_device for every name costs more than the
  // removal's own file work (on virtual machines each draw can go to the host).
  thread_local std::mt19937 draw(std::random_device{}());
  std::string token;
  for (uint32_t bits = static_cast<uint32_t>(draw()), i = 0; i < 8; ++i, bits >>= 4) {
    token += kDigits[bits & 15];
  }
  return token;
}

// The bytes taken in from a late file's name ("<name>.late-<taken>-<token>"), or -1 when the
// name is no late file of the shared file's name.
int64_t TakenFrom(std::string_view listed, std::string_view name) {
  constexpr std::string_view kMark = ".late-";
  if (listed.size() < name.size() + kMark.size() + 10) return -1;
  if (!text::EqualsIgnoreCase(listed.substr(0, name.size()), name)) return -1;
  std::string_view rest = listed.substr(name.size());
  if (rest.substr(0, kMark.size()) != kMark) return -1;
  rest.remove_prefix(kMark.size());
  const size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash > 18) return -1;
  int64_t taken = 0;
  for (char c : rest.substr(0, dash)) {
    if (c < '0' || c > '9') return -1;
    taken = taken * 10 + (c - '0');
  }
  const std::string_view token = rest.substr(dash + 1);
  if (token.size() != 8) return -1;
  for (char c : token) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return -1;
  }
  return taken;
}

// A run of decimal digits, at most 18 of them; nullopt for anything else.
std::optional<int64_t> Count(std::string_view digits) {
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// A take-in under way from a late file's name ("<name>.late-<from>-<to>-<at>-<token>"), or
// nullopt when the name is none of the shared file's.
std::optional<TakingIn> TakingInFrom(std::string_view listed, std::string_view name) {
  constexpr std::string_view kMark = ".late-";
  if (listed.size() < name.size() + kMark.size() + 15) return std::nullopt;
  if (!text::EqualsIgnoreCase(listed.substr(0, name.size()), name)) return std::nullopt;
  std::string_view rest = listed.substr(name.size());
  if (rest.substr(0, kMark.size()) != kMark) return std::nullopt;
  rest.remove_prefix(kMark.size());
  int64_t parts[3] = {0, 0, 0};
  for (int64_t& part : parts) {
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::optional<int64_t> n = Count(rest.substr(0, dash));
    if (!n) return std::nullopt;
    part = *n;
    rest.remove_prefix(dash + 1);
  }
  if (rest.size() != 8 || rest.find_first_not_of("0123456789abcdef") != std::string_view::npos) {
    return std::nullopt;
  }
  if (parts[1] < parts[0]) return std::nullopt;
  return TakingIn{parts[0], parts[1], parts[2]};
}

// Up to n bytes from where `in` stands.
std::string ReadUpTo(InputFile& in, int64_t n) {
  std::string bytes;
  char block[16 * 1024];
  while (static_cast<int64_t>(bytes.size()) < n) {
    const size_t want = static_cast<size_t>(
        std::min<int64_t>(n - static_cast<int64_t>(bytes.size()), sizeof block));
    const size_t got = in.Read(block, want);
    if (got == 0) break;
    bytes.append(block, got);
  }
  return bytes;
}

}  // namespace

size_t WholeLines(std::string_view bytes) {
  for (size_t k = bytes.size(); k > 0; --k) {
    const char c = bytes[k - 1];
    if (c == '\n' || (c == '\r' && k < bytes.size())) return k;
  }
  return 0;
}

bool ReadUntilStill(InputFile& in, std::string& bytes, Clock& clock) {
  for (double waited = 0; waited < kStillnessLimit; waited += kStillnessPause) {
    clock.Sleep(kStillnessPause);
    const std::string more = ReadToEnd(in);
    if (more.empty()) return true;
    bytes += more;
  }
  return false;
}

int64_t SkipBytes(InputFile& in, int64_t n) {
  int64_t skipped = 0;
  char block[16 * 1024];
  while (skipped < n) {
    const size_t got =
        in.Read(block, static_cast<size_t>(std::min<int64_t>(n - skipped, sizeof block)));
    if (got == 0) break;
    skipped += static_cast<int64_t>(got);
  }
  return skipped;
}

Writers WaitForWriters(InputFile& in, Clock& clock, double limit) {
  Writers writers = in.OtherWriters();
  for (double waited = 0; writers == Writers::kSome && waited < limit; waited += kWritersPoll) {
    clock.Sleep(kWritersPoll);
    writers = in.OtherWriters();
  }
  return writers;
}

LateBytes TakeLateBytes(InputFile& in, int64_t& taken, Clock& clock, double limit,
                        const WholePart& whole) {
  LateBytes late;
  late.done = WaitForWriters(in, clock, limit) == Writers::kNone;
  late.bytes = ReadToEnd(in);
  if (!late.done) late.bytes.resize(whole(late.bytes));
  taken += static_cast<int64_t>(late.bytes.size());
  return late;
}

LateBytes TakeLateBytesAfter(InputFile& in, int64_t& taken, Clock& clock, double limit,
                             const WholePart& whole) {
  LateBytes late;
  late.done = WaitForWriters(in, clock, limit) == Writers::kNone;
  if (late.done) {
    // Nobody can add to it any more: its length tells whether anything arrived.
    const std::optional<FileStamp> stamp = in.Stamp();
    if (stamp && stamp->size == taken) return late;
  }
  taken = SkipBytes(in, taken);
  late.bytes = ReadToEnd(in);
  if (!late.done) late.bytes.resize(whole(late.bytes));
  taken += static_cast<int64_t>(late.bytes.size());
  return late;
}

bool OneFile(FileSystem& fs, bool by_number, const std::string& a, const EntryInfo& at_a,
             const std::string& b, const EntryInfo& at_b) {
  if (at_a.kind != EntryKind::kFile || at_b.kind != EntryKind::kFile) return false;
  if (by_number) return SameFile(at_a.stamp, at_b.stamp);
  // One file shows one link count under every name. sshfs shows one link for every file (its
  // protocol carries no count), so a count cannot ask for a second name there.
  return at_a.links == at_b.links && at_a.stamp.size == at_b.stamp.size &&
         ReadWholeFile(fs, a) == ReadWholeFile(fs, b);
}

bool NewFileWaiting(FileSystem& fs, const std::string& path, const std::string& token) {
  const std::string fresh = path + ".new-" + token;
  const EntryInfo at_fresh = fs.Inspect(fresh);
  if (at_fresh.kind == EntryKind::kNone) return false;
  if (at_fresh.kind != EntryKind::kFile) return true;
  // A new file has one name until it is put in place: a second one is the databank's (or was,
  // before a later rewrite moved that aside), given by a link whose unlink did not follow.
  if (at_fresh.links >= 2) return false;
  const bool by_number = fs.KeepsIdentity(FolderOfPath(path));
  // Told by their bytes (sshfs), an empty new file is one that is still being written (a file
  // at the path as empty would prove nothing): it waits, and the old content counts whole.
  if (!by_number && at_fresh.stamp.size == 0) return true;
  return !OneFile(fs, by_number, fresh, at_fresh, path, fs.Inspect(path));
}

std::string LateFiles::Folder() const {
  const size_t slash = file_path_.rfind('\\');
  return slash == std::string::npos ? std::string() : file_path_.substr(0, slash);
}

std::string LateFiles::Name() const { return file_path_.substr(file_path_.rfind('\\') + 1); }

std::string LateFiles::NameFor(int64_t taken, const std::string& token) const {
  return file_path_ + ".late-" + std::to_string(taken) + "-" + (token.empty() ? Token() : token);
}

std::string LateFiles::TokenOf(const std::string& late_path) {
  return late_path.size() < 8 ? std::string() : late_path.substr(late_path.size() - 8);
}

std::string LateFiles::Keep(const std::string& moved_path, int64_t taken,
                            const std::string& token) const {
  for (int tries = 0;; ++tries) {
    const std::string late = NameFor(taken, tries == 0 ? token : "");
    try {
      fs_.Rename(moved_path, late);
      return late;
    } catch (const SystemError& e) {
      if (e.kind() != SystemError::Kind::kTargetExists || tries > 8) throw;
    }
  }
}

std::string LateFiles::RecordOf(const std::string& path) const {
  const EntryInfo file = fs_.Inspect(path);
  if (file.kind != EntryKind::kFile) return "";
  const std::string folder = Folder();
  const std::string name = Name();
  for (const std::string& listed : fs_.ListNames(folder, name + ".late-")) {
    if (TakenFrom(listed, name) < 0) continue;
    const EntryInfo late = fs_.Inspect(folder + "\\" + listed);
    if (late.kind == EntryKind::kFile && SameFile(late.stamp, file.stamp)) {
      return folder + "\\" + listed;
    }
  }
  return "";
}

std::string LateFiles::WithToken(const std::string& token) const {
  const std::string folder = Folder();
  const std::string name = Name();
  for (const std::string& listed : fs_.ListNames(folder, name + ".late-")) {
    if (TakenFrom(listed, name) < 0 || !text::EqualsIgnoreCase(TokenOf(listed), token)) continue;
    if (fs_.Inspect(folder + "\\" + listed).kind == EntryKind::kFile) return folder + "\\" + listed;
  }
  return "";
}

void LateFiles::Remove(const std::string& late_path) const {
  try {
    fs_.Remove(late_path);
  } catch (const SystemError&) {
    if (fs_.Inspect(late_path).kind != EntryKind::kNone) throw;
  }
}

int64_t LateFiles::TakenOf(const std::string& late_path) const {
  const size_t slash = late_path.rfind('\\');
  const std::string_view listed =
      std::string_view(late_path).substr(slash == std::string::npos ? 0 : slash + 1);
  if (const int64_t taken = TakenFrom(listed, Name()); taken >= 0) return taken;
  const std::optional<TakingIn> taking = TakingInFrom(listed, Name());
  return taking ? taking->from : -1;
}

std::string LateFiles::BeginTakingIn(const std::string& late_path, const TakingIn& taking) const {
  const std::string name = file_path_ + ".late-" + std::to_string(taking.from) + "-" +
                           std::to_string(taking.to) + "-" + std::to_string(taking.at) + "-" +
                           TokenOf(late_path);
  try {
    fs_.Rename(late_path, name);
  } catch (const SystemError&) {
    return late_path;  // the lines go in as they did before there was a journal
  }
  try {
    fs_.FlushFolder(Folder());
  } catch (const SystemError&) {
    // Still a journal for a program that is stopped; a power cut may undo it.
  }
  return name;
}

bool LinesStandAt(std::string_view content, int64_t at, std::string_view lines) {
  if (at < 0 || lines.empty()) return false;
  const auto stands = [&](size_t from, std::string_view what) {
    return from <= content.size() && content.substr(from, what.size()) == what;
  };
  const auto start = static_cast<size_t>(at);
  return stands(start, lines) || (stands(start, "\r\n") && stands(start + 2, lines));
}

std::string LateFiles::Settle(const std::string& late, const TakingIn& taking,
                              const WentIn& went_in, int64_t* taken) const {
  std::string bytes;
  try {
    const std::unique_ptr<InputFile> in = fs_.OpenRead(late);
    if (SkipBytes(*in, taking.from) != taking.from) return std::string();
    bytes = ReadUpTo(*in, taking.to - taking.from);
  } catch (const SystemError&) {
    return std::string();  // settled by another program meanwhile
  }
  const bool went =
      static_cast<int64_t>(bytes.size()) == taking.to - taking.from && went_in(taking.at, bytes);
  *taken = went ? taking.to : taking.from;
  try {
    return Keep(late, *taken, TokenOf(late));
  } catch (const SystemError&) {
    return std::string();
  }
}

size_t LateFiles::SettleTakingIns(const WentIn& went_in) const {
  const std::string folder = Folder();
  const std::string name = Name();
  size_t settled = 0;
  for (const std::string& listed : fs_.ListNames(folder, name + ".late-")) {
    const std::optional<TakingIn> taking = TakingInFrom(listed, name);
    if (!taking) continue;
    const std::string late = folder + "\\" + listed;
    const EntryInfo entry = fs_.Inspect(late);
    if (entry.kind != EntryKind::kFile || !entry.owned) continue;
    int64_t taken = 0;
    if (!Settle(late, *taking, went_in, &taken).empty()) ++settled;
  }
  return settled;
}

size_t LateFiles::Sweep(int64_t now_ns, const TakeIn& take_in, const SweepOptions& options) const {
  const WholePart& whole = options.whole;
  const auto excepted = [&](const std::string& late) {
    return std::any_of(options.except.begin(), options.except.end(),
                       [&](const std::string& e) { return text::EqualsIgnoreCase(late, e); });
  };
  size_t left = 0;
  const std::string folder = Folder();
  const std::string name = Name();
  const std::vector<std::string> listed_names = fs_.ListNames(folder, name + ".late-");
  // On a shared folder no lease tells of the other computers' writers: a late file that has not
  // grown since it was last taken in waits for its quiet time without being opened (each
  // opening there is a round trip to the server, and every rewrite leaves such a file). Asked
  // only of such a file: most sweeps meet none but the caller's own.
  std::optional<bool> shared;
  const auto on_share = [&] {
    if (!shared) shared = fs_.IsShared(file_path_);
    return *shared;
  };
  std::optional<bool> journal;
  const auto journaled = [&] {
    if (!journal) journal = !options.journal || options.journal();
    return *journal;
  };
  // One late file: what arrived after taken_before goes in; done with, it goes.
  const auto sweep_one = [&](const std::string& late, int64_t taken_before,
                             const EntryInfo& entry) {
    if (entry.stamp.size == taken_before &&
        now_ns - entry.stamp.mtime_ns <= static_cast<int64_t>(kLateQuietSeconds * 1e9) &&
        on_share()) {
      ++left;
      return;
    }
    std::unique_ptr<InputFile> in;
    try {
      in = fs_.OpenRead(late);
    } catch (const SystemError&) {
      return;  // taken by another program meanwhile
    }
    int64_t taken = SkipBytes(*in, taken_before);
    // Unchanged for long: whoever may still hold it has stopped writing; all of it goes in.
    const std::optional<FileStamp> stamp = in->Stamp();
    const bool quiet =
        stamp && now_ns - stamp->mtime_ns > static_cast<int64_t>(kLateQuietSeconds * 1e9);
    const LateBytes late_bytes =
        TakeLateBytes(*in, taken, clock_, 0,
                      quiet ? WholePart([](std::string_view b) { return b.size(); }) : whole);
    in.reset();
    std::string now_named = late;
    if (!late_bytes.bytes.empty()) {
      take_in(late_bytes.bytes, [&](int64_t at) {
        if (options.went_in && journaled()) {
          now_named = BeginTakingIn(late, {taken_before, taken, at});
        }
      });
    }
    if (late_bytes.done || quiet) {
      if (options.before_removing) options.before_removing(entry);
      Remove(now_named);
    } else {
      if (taken != taken_before) Keep(now_named, taken);
      ++left;
    }
  };
  if (!options.one_name_each) {
    // Each late file looked at just before it is taken in: whether the new file of its token
    // still stands changes the moment its rewrite puts it in place.
    for (const std::string& listed : listed_names) {
      int64_t taken_before = TakenFrom(listed, name);
      std::string late = folder + "\\" + listed;
      if (taken_before < 0) {
        const std::optional<TakingIn> taking =
            options.went_in ? TakingInFrom(listed, name) : std::nullopt;
        if (!taking) continue;
        const EntryInfo entry = fs_.Inspect(late);
        if (entry.kind != EntryKind::kFile || !entry.owned) continue;
        late = Settle(late, *taking, options.went_in, &taken_before);
        if (late.empty()) continue;
      }
      if (excepted(late)) continue;
      if (NewFileWaiting(fs_, file_path_, TokenOf(late))) taken_before = 0;
      const EntryInfo entry = fs_.Inspect(late);
      if (entry.kind != EntryKind::kFile || !entry.owned) continue;
      sweep_one(late, taken_before, entry);
    }
    return left;
  }

  // Where a rename cannot refuse to replace (bindfs, sshfs, NFS), a late file's new count is
  // given by a link and an unlink: stopped between the two, the file stands under its old count
  // and its new one, and the old name would give again what was taken in since. Counts only
  // grow: the highest count of a file is its own, the other names go. Where files are numbered
  // by name (sshfs), two names that show the same link count and hold the very same bytes count
  // as one file: were they two, what the higher count says was taken is the same bytes. (The
  // callers that ask this make no new files of a token, so every name counts as it reads.)
  struct Candidate {
    std::string late;
    int64_t taken_before;
    EntryInfo entry;
  };
  std::vector<Candidate> candidates;
  for (const std::string& listed : listed_names) {
    const int64_t taken_before = TakenFrom(listed, name);
    if (taken_before < 0) continue;
    std::string late = folder + "\\" + listed;
    if (excepted(late)) continue;
    EntryInfo entry = fs_.Inspect(late);
    if (entry.kind != EntryKind::kFile || !entry.owned) continue;
    candidates.push_back({std::move(late), taken_before, entry});
  }
  if (candidates.size() > 1) {
    const bool by_number = fs_.KeepsIdentity(folder);
    const auto one_file = [&](const Candidate& a, const Candidate& b) {
      return OneFile(fs_, by_number, a.late, a.entry, b.late, b.entry);
    };
    for (Candidate& a : candidates) {
      for (Candidate& b : candidates) {
        if (&a == &b || a.late.empty() || b.late.empty() || a.taken_before > b.taken_before ||
            !one_file(a, b)) {
          continue;
        }
        Remove(a.late);
        a.late.clear();
      }
    }
  }
  for (const Candidate& candidate : candidates) {
    if (!candidate.late.empty()) sweep_one(candidate.late, candidate.taken_before, candidate.entry);
  }
  return left;
}

}  // namespace qen::platform
