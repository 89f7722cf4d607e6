// The family's other programs take no lock: beside our own rewrites they append with a plain
// open, write and close (the peer program, and a shell's >>), hold a file open while they write
// a line in pieces, and rewrite through the swap file alone. Whatever they wrote ends up in the
// databank exactly once, and every value our processes were told they wrote is there.
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/child_process.h"
#include "testing/lockless_writers.h"
#include "testing/test_platform.h"

namespace qen::databank {
namespace {

using Json = nlohmann::json;

constexpr const char* kBank = "C:\\Data\\shared.txt";
constexpr const char* kSwap = "C:\\TEMP\\DSP.Data.shared.txt.TMP";

std::vector<std::string> LinesOf(const std::string& content) {
  std::vector<std::string> lines;
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find("\r\n", start);
    if (end == std::string::npos) end = content.size();
    lines.push_back(content.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Each line's count, by its whole text.
std::map<std::string, int> Counted(const std::vector<std::string>& lines) {
  std::map<std::string, int> counts;
  for (const std::string& line : lines) ++counts[line];
  return counts;
}

// The value of a key's first entry, trimmed (what Query reads), or "" when it has none.
std::string FirstValue(const std::vector<std::string>& lines, const std::string& key) {
  for (const std::string& line : lines) {
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string value = line.substr(key.size() + 1);
    value.erase(value.find_last_not_of(' ') + 1);
    return value;
  }
  return "";
}

// The answers of a qen batch run, one per input line.
std::vector<Json> Answers(const tovik::testing::ChildResult& result) {
  std::vector<Json> answers;
  for (size_t start = 0; start < result.out.size();) {
    const size_t end = result.out.find('\n', start);
    answers.push_back(Json::parse(result.out.substr(start, end - start)));
    start = end == std::string::npos ? result.out.size() : end + 1;
  }
  return answers;
}

class LocklessPeers : public ::testing::Test {
 protected:
  LocklessPeers() {
    prefix.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\n");
    prefix.Write("C:\\TEMP\\keep", "");
    std::string content;
    for (int k = 0; k < kKept; ++k) content += "K" + std::to_string(k) + "=kept\r\n";
    prefix.Write(kBank, content);
  }

  // Runs the programs at once (or one after another, when `turns`) and waits for all.
  std::vector<tovik::testing::ChildResult> RunAll(
      const std::vector<tovik::testing::Program>& programs, bool turns = false) {
    return tovik::testing::RunPrograms(programs, turns, {{"QEN_PREFIX", prefix.host_dir()}});
  }

  // What rewrites and removals may leave beside the databank or in the temporary folder.
  void ExpectNothingLeftBeside() {
    for (const char* folder : {"C:\\Data", "C:\\TEMP"}) {
      std::vector<std::string> names;
      for (const auto& e : std::filesystem::directory_iterator(prefix.Host(folder))) {
        names.push_back(e.path().filename().string());
      }
      for (const std::string& name : names) {
        EXPECT_TRUE(name == "shared.txt" || name == "keep" || name == "STATUS")
            << folder << " holds " << name;
      }
    }
  }

  static constexpr int kKept = 300;
  tovik::testing::TempPrefix prefix;
};

// Peers append new keys (one opening per line, a shell's >>, and one writer that holds its file
// open for the whole run) while our processes keep rewriting the databank: every appended line
// is there exactly once, the untouched keys stay, and our last acknowledged values stand.
TEST_F(LocklessPeers, AppendsBesideOurRewritesAreKeptExactlyOnce) {
  // Where plain appends may write over each other, the peers take turns, and ours only rewrite
  // keys that stand (no append of ours beside theirs), so that a line lost is a rewrite's.
  const bool turns = !tovik::testing::PlainAppendsMayMeet();
  constexpr int kAppenders = 3;
  constexpr int kAppends = 300;
  constexpr int kHeld = 30;
  constexpr int kOurs = 2;
  constexpr int kOps = 120;
  const std::string bank_host = prefix.Host(kBank);
  if (turns) prefix.Write(kBank, prefix.Read(kBank) + "S0=n\r\nS1=n\r\n");

  std::vector<tovik::testing::Program> peers;
  for (int a = 0; a < kAppenders; ++a) {
    peers.push_back({{PEER_PATH, "append", bank_host, "A" + std::to_string(a) + "-", "0",
                      std::to_string(kAppends)},
                     ""});
  }
  peers.push_back({{PEER_PATH, "hold", bank_host, "H-", "0", std::to_string(kHeld), "6"}, ""});
  // A person's >> in a shell (where there is one).
  const std::optional<tovik::testing::Program> shell =
      tovik::testing::ShellAppends(SHELL_PATH, bank_host, "B%d=v%d\\r\\n", kAppends);
  if (shell) peers.push_back(*shell);
  // Ours: one key each, set to values whose length keeps changing (a rewrite now and then),
  // removed now and then.
  std::vector<tovik::testing::Program> ours;
  std::vector<std::vector<Json>> scripts(kOurs);
  std::mt19937 random(2026);
  for (int p = 0; p < kOurs; ++p) {
    const std::string key = "S" + std::to_string(p);
    std::string input;
    for (int n = 0; n < kOps; ++n) {
      Json line = random() % 5 == 0 && !turns
                      ? Json::array({"RemoveEntry", kBank, key})
                      : Json::array({"Set", kBank, key,
                                     "n" + std::to_string(n) + std::string(random() % 20, 'x')});
      scripts[p].push_back(line);
      input += line.dump() + "\n";
    }
    ours.push_back({{QEN_PATH, "batch"}, input});
  }
  std::vector<tovik::testing::ChildResult> peer_results;
  std::vector<tovik::testing::ChildResult> our_results;
  {
    std::thread rewriting([&] { our_results = RunAll(ours); });
    peer_results = RunAll(peers, turns);
    rewriting.join();
  }
  for (const auto& result : peer_results) ASSERT_EQ(result.exit_code, 0) << result.err;
  for (const auto& result : our_results) ASSERT_EQ(result.exit_code, 0) << result.err;

  // One more rewrite of ours once every peer is done: it takes in what a held file kept back.
  ASSERT_EQ(RunAll({{{QEN_PATH, "remove-entry", kBank, "nothing"}, ""}})[0].exit_code, 0);

  const std::vector<std::string> lines = LinesOf(prefix.Read(kBank));
  const std::map<std::string, int> counts = Counted(lines);
  auto expect_once = [&](const std::string& line) {
    const auto it = counts.find(line);
    EXPECT_EQ(it == counts.end() ? 0 : it->second, 1) << line;
  };
  for (int k = 0; k < kKept; ++k) expect_once("K" + std::to_string(k) + "=kept");
  for (int a = 0; a < kAppenders; ++a) {
    for (int n = 0; n < kAppends; ++n) {
      expect_once("A" + std::to_string(a) + "-" + std::to_string(n) + "=v" + std::to_string(n));
    }
  }
  for (int n = 0; n < kHeld; ++n) expect_once("H-" + std::to_string(n) + "=v" + std::to_string(n));
  for (int n = 0; shell && n < kAppends; ++n) {
    expect_once("B" + std::to_string(n) + "=v" + std::to_string(n));
  }
  for (int p = 0; p < kOurs; ++p) {
    const std::vector<Json> answers = Answers(our_results[p]);
    ASSERT_EQ(answers.size(), scripts[p].size());
    std::string expected;
    for (size_t i = 0; i < answers.size(); ++i) {
      ASSERT_TRUE(answers[i]["ok"].get<bool>()) << answers[i].dump();
      expected = scripts[p][i][0] == "Set" ? scripts[p][i][3].get<std::string>() : "";
    }
    EXPECT_EQ(FirstValue(lines, "S" + std::to_string(p)), expected) << "S" << p;
  }
  EXPECT_EQ(lines.size(), counts.size()) << "a line is there twice";
  EXPECT_FALSE(prefix.Exists(kSwap));
  ExpectNothingLeftBeside();
}

// A peer rewrites the databank through the swap file alone (the family's standard method) while
// our processes append new keys and rewrite their own: every key we were told we wrote is
// there, and so is the peer's last value.
TEST_F(LocklessPeers, OurWritesSurviveAPeersRewrites) {
  constexpr int kOurs = 2;
  constexpr int kKeys = 150;
  constexpr int kRewrites = 30;
  std::vector<tovik::testing::Program> programs;
  programs.push_back({{PEER_PATH, "rewrite", prefix.Host(kBank), prefix.Host(kSwap), "R", "r",
                       std::to_string(kRewrites)},
                      ""});
  for (int p = 0; p < kOurs; ++p) {
    std::string input;
    for (int n = 0; n < kKeys; ++n) {
      const std::string key = "Q" + std::to_string(p) + "-" + std::to_string(n);
      input += Json::array({"Set", kBank, key, "v" + std::to_string(n)}).dump() + "\n";
      if (n % 10 == 0) {  // a value that outgrows its room: our own rewrite
        input += Json::array({"Set", kBank, key, "longer v" + std::to_string(n)}).dump() + "\n";
      }
    }
    programs.push_back({{QEN_PATH, "batch"}, input});
  }
  const std::vector<tovik::testing::ChildResult> results = RunAll(programs);
  for (const auto& result : results) ASSERT_EQ(result.exit_code, 0) << result.err;
  for (int p = 0; p < kOurs; ++p) {
    for (const Json& answer : Answers(results[1 + p])) {
      ASSERT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    }
  }

  const std::vector<std::string> lines = LinesOf(prefix.Read(kBank));
  for (int k = 0; k < kKept; ++k) {
    EXPECT_EQ(FirstValue(lines, "K" + std::to_string(k)), "kept") << k;
  }
  for (int p = 0; p < kOurs; ++p) {
    for (int n = 0; n < kKeys; ++n) {
      const std::string key = "Q" + std::to_string(p) + "-" + std::to_string(n);
      EXPECT_EQ(FirstValue(lines, key), (n % 10 == 0 ? "longer v" : "v") + std::to_string(n))
          << key;
    }
  }
  EXPECT_EQ(FirstValue(lines, "R"), "r" + std::to_string(kRewrites - 1));
  EXPECT_FALSE(prefix.Exists(kSwap));
  ExpectNothingLeftBeside();
}

}  // namespace
}  // namespace qen::databank
