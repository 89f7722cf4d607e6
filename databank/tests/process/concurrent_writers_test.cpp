// Several programs set, remove and query keys of one databank at the same moment (each a
// `qen batch` process). Afterwards every line of the file is well formed, and every value a
// process was told it wrote is there unless a process replaced or removed it later.
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/child_process.h"
#include "testing/test_platform.h"

namespace qen::databank {
namespace {

using Json = nlohmann::json;

constexpr const char* kBank = "C:\\Data\\shared.txt";
constexpr int kProcesses = 5;
constexpr int kOperations = 200;
constexpr int kOwnKeys = 5;
constexpr int kSharedKeys = 3;

struct Op {
  std::string name;  // "Set", "RemoveEntry", "Query"
  std::string key;
  std::string value;  // Set only
  bool ok = false;
  std::string answer;  // Query only
};

std::string OwnKey(int process, int i) {
  return "P" + std::to_string(process) + "K" + std::to_string(i);
}
std::string SharedKey(int i) { return "S" + std::to_string(i); }

// Values of different lengths, so that appending, inscription and the standard method all run.
std::vector<Op> Script(int process) {
  std::mt19937 random(static_cast<unsigned>(process) * 7919u + 17u);
  std::vector<Op> ops;
  for (int n = 0; n < kOperations; ++n) {
    const int roll = static_cast<int>(random() % 100);
    const bool shared = random() % 4 == 0;
    const std::string key = shared ? SharedKey(static_cast<int>(random() % kSharedKeys))
                                   : OwnKey(process, static_cast<int>(random() % kOwnKeys));
    Op op;
    op.key = key;
    if (roll < 55) {
      op.name = "Set";
      op.value =
          "p" + std::to_string(process) + "n" + std::to_string(n) + std::string(random() % 12, 'x');
    } else if (roll < 70) {
      op.name = "RemoveEntry";
    } else {
      op.name = "Query";
    }
    ops.push_back(op);
  }
  return ops;
}

std::string BatchInput(const std::vector<Op>& ops) {
  std::string input;
  for (const Op& op : ops) {
    Json line = Json::array({op.name, kBank, op.key});
    if (op.name == "Set") line.push_back(op.value);
    input += line.dump() + "\n";
  }
  return input;
}

// The value of a key as Query sees it: the first entry, trimmed; nullopt when there is none.
std::optional<std::string> ValueIn(const std::vector<std::string>& lines, const std::string& key) {
  auto trim = [](std::string s) {
    s.erase(0, s.find_first_not_of(' '));
    s.erase(s.find_last_not_of(' ') + 1);
    return s;
  };
  for (const std::string& line : lines) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = trim(line.substr(0, eq));
    if (k.size() != key.size() || !std::equal(k.begin(), k.end(), key.begin(), [](char a, char b) {
          return std::toupper(static_cast<unsigned char>(a)) ==
                 std::toupper(static_cast<unsigned char>(b));
        })) {
      continue;
    }
    std::string v = trim(line.substr(eq + 1));
    if (v.empty()) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

// What happened to a key, for the failure message.
std::string History(const std::vector<Op>& script, const std::vector<std::string>& lines,
                    const std::string& key) {
  std::string text = "\nits operations:";
  for (size_t i = 0; i < script.size(); ++i) {
    const Op& op = script[i];
    if (op.key != key) continue;
    text += "\n  " + std::to_string(i) + " " + op.name + " " + op.value + (op.ok ? "" : " FAILED") +
            (op.name == "Query" ? " -> [" + op.answer + "]" : "");
  }
  text += "\nits lines in the file:";
  for (const std::string& line : lines) {
    if (line.rfind(key + "=", 0) == 0) text += "\n  " + line;
  }
  return text;
}

TEST(ConcurrentWriters, EveryLineWellFormedAndNoAcknowledgedWriteLost) {
  tovik::testing::TempPrefix prefix;
  prefix.Write("C:\\FileLoc", "Temporary path=C:\\TEMP\r\n");
  prefix.Write("C:\\TEMP\\keep", "");
  prefix.Write(kBank, "INIT=1\r\n");

  std::vector<std::vector<Op>> scripts;
  for (int p = 0; p < kProcesses; ++p) scripts.push_back(Script(p));
  std::vector<tovik::testing::ChildResult> results(kProcesses);
  {
    std::vector<std::thread> children;
    for (int p = 0; p < kProcesses; ++p) {
      children.emplace_back([&, p] {
        results[p] = tovik::testing::RunChild({QEN_PATH, "batch"}, BatchInput(scripts[p]),
                                              {{"QEN_PREFIX", prefix.host_dir()}});
      });
    }
    for (std::thread& child : children) child.join();
  }

  int failures = 0;
  for (int p = 0; p < kProcesses; ++p) {
    // A failed operation shows below with its error; the exit status only says that one did.
    EXPECT_EQ(results[p].exit_code, 0) << results[p].err;
    std::vector<Json> answers;
    size_t start = 0;
    const std::string& out = results[p].out;
    while (start < out.size()) {
      const size_t end = out.find('\n', start);
      answers.push_back(Json::parse(out.substr(start, end - start)));
      start = end == std::string::npos ? out.size() : end + 1;
    }
    ASSERT_EQ(answers.size(), scripts[p].size());
    for (size_t i = 0; i < answers.size(); ++i) {
      Op& op = scripts[p][i];
      op.ok = answers[i]["ok"].get<bool>();
      if (!op.ok) {
        ++failures;
        ADD_FAILURE() << "process " << p << " op " << i << " " << op.name << " " << op.key << ": "
                      << answers[i]["error"];
      }
      if (op.ok && op.name == "Query") op.answer = answers[i]["result"].get<std::string>();
    }
  }
  EXPECT_EQ(failures, 0);

  // Every line well formed: CR LF after each, a known key, a value some process wrote.
  const std::string content = prefix.Read(kBank);
  ASSERT_TRUE(content.size() >= 2 && content.substr(content.size() - 2) == "\r\n");
  std::vector<std::string> lines;
  const std::regex well_formed("(INIT|P[0-9]K[0-9]|S[0-9])=(1|p[0-9]n[0-9]+x*) *");
  for (size_t start = 0; start < content.size();) {
    const size_t end = content.find("\r\n", start);
    const std::string line = content.substr(start, end - start);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "stray line break: " << line;
    EXPECT_TRUE(std::regex_match(line, well_formed)) << "malformed line: [" << line << "]";
    lines.push_back(line);
    start = end + 2;
  }
  EXPECT_FALSE(prefix.Exists("C:\\TEMP\\DSP.Data.shared.txt.TMP"));
  EXPECT_EQ(ValueIn(lines, "INIT"), "1");

  // A key of one process: its last acknowledged write decides.
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kOwnKeys; ++i) {
      const std::string key = OwnKey(p, i);
      std::optional<std::string> expected;
      std::set<std::string> ever;
      for (const Op& op : scripts[p]) {
        if (op.key != key || !op.ok) continue;
        if (op.name == "Set") {
          expected = op.value;
          ever.insert(op.value);
        }
        if (op.name == "RemoveEntry") expected.reset();
        if (op.name == "Query") {
          // Never another key's or an invented value; a read during another program's rewrite
          // may miss the key.
          EXPECT_TRUE(op.answer.empty() || ever.count(op.answer)) << key << " " << op.answer;
        }
      }
      EXPECT_EQ(ValueIn(lines, key), expected) << key << History(scripts[p], lines, key);
    }
  }

  // A key that all write: what stands there is a value one of them wrote, and it is absent
  // only when one of them removed it.
  for (int i = 0; i < kSharedKeys; ++i) {
    const std::string key = SharedKey(i);
    std::set<std::string> written;
    bool removed = false;
    for (const auto& script : scripts) {
      for (const Op& op : script) {
        if (op.key != key || !op.ok) continue;
        if (op.name == "Set") written.insert(op.value);
        if (op.name == "RemoveEntry") removed = true;
      }
    }
    const std::optional<std::string> value = ValueIn(lines, key);
    if (value) {
      EXPECT_TRUE(written.count(*value)) << key << " holds " << *value;
    } else {
      EXPECT_TRUE(removed || written.empty()) << key << " lost";
    }
  }
}

}  // namespace
}  // namespace qen::databank
