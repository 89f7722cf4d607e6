// qen: every public operation of the family's libraries from the command line, one per call, or
// many in one process with `qen batch` (one JSON array per input line, one JSON object out).
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <qen/error.h>
#include <qen/platform/services.h>
#include "platform/line_input.h"
#include "tools/qen/encoding.h"
#include "tools/qen/help.h"
#include "tools/qen/invocation.h"
#include "tools/qen/operation.h"
#include "tools/qen/plain_call.h"
#include "tools/qen/qen_commands.h"

namespace {

using tovik::cli::Json;

// A result on standard output: a text as the terminal shows it, anything else as JSON (UTF-8).
void PrintResult(Json result) {
  if (result.is_null()) return;
  if (result.is_string()) {
    std::string text = result.get<std::string>();
    if (qen::platform::TerminalSpeaksUtf8()) text = tovik::cli::StoredToUtf8(text);
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
  } else {
    tovik::cli::StringsToUtf8(result);
    std::cout << result.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  }
}

// Every line is answered and the batch goes on after a failed one; the exit status says at the
// end whether any failed.
int RunBatch(const tovik::cli::OperationTable& table, qen::Runtime& runtime) {
  std::string line;
  bool failed = false;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    Json out = tovik::cli::RunBatchLine(table, runtime, line);
    if (!out.value("ok", false)) failed = true;
    std::cout << out.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
  }
  return failed ? 1 : 0;
}

// One operation from the command line: its result on standard output; what went wrong, what
// was refused or what is not there on standard error, with exit status 1.
int RunPlainCall(const tovik::cli::Operation& op, qen::Runtime& runtime,
                 const std::vector<std::string>& words) {
  std::string error;
  auto args = tovik::cli::ArgumentsFromWords(op, words, &error);
  if (!args) {
    std::cerr << "qen: " << error << "\nusage: " << tovik::cli::Usage(op) << "\n";
    return 2;
  }
  const std::vector<bool> host_named = tovik::cli::PrepareNames(runtime, op, *args, std::cerr);
  if (qen::platform::TerminalSpeaksUtf8()) {
    for (size_t i = 0; i < args->size(); ++i) {
      std::string why;
      if (!host_named[i] && !tovik::cli::StringsToStored((*args)[i], &why)) {
        std::cerr << "qen: " << op.command << ": " << op.args[i].name << ": " << why << "\n";
        return 1;
      }
    }
  }
  if (auto refused = tovik::cli::Refusal(op, *args)) {
    std::cerr << "qen: " << op.command << ": " << *refused << "\n";
    return 1;
  }
  try {
    const Json result = op.run(runtime, *args);
    if (auto shortfall = tovik::cli::Shortfall(runtime, op, *args, result)) {
      std::cerr << "qen: " << op.command << ": " << *shortfall << "\n";
      return 1;
    }
    PrintResult(result);
    return 0;
  } catch (const qen::SystemError& e) {
    std::cerr << "qen: " << op.name << " failed: " << tovik::cli::DescribeFailure(runtime, e)
              << "\n";
  } catch (const std::exception& e) {
    std::cerr << "qen: " << op.name << " failed: " << e.what() << "\n";
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  const tovik::cli::OperationTable table = tovik::cli::BuildOperationTable();
  if (words.empty()) {
    tovik::cli::PrintHelp(table, std::cerr);
    return 2;
  }
  if (words[0] == "--help" || words[0] == "-h" || (words[0] == "help" && words.size() == 1)) {
    tovik::cli::PrintHelp(table, std::cout);
    return 0;
  }
  // qen help OP, qen OP --help: one operation's page.
  const bool asks_help = words.size() == 2 && (words[1] == "--help" || words[1] == "-h");
  if ((words[0] == "help" && words.size() == 2) || asks_help) {
    const std::string& word = asks_help ? words[0] : words[1];
    if (const tovik::cli::Operation* op = table.Find(word)) {
      tovik::cli::PrintOperationHelp(*op, std::cout);
      return 0;
    }
    if (word == "console") {
      words = {"console", "--help"};
    } else if (tovik::cli::PrintCommandHelp(word, std::cout)) {
      return 0;
    } else {
      std::cerr << "qen: unknown operation: " << word << " (see qen --help)\n";
      return 2;
    }
  }
  if (words[0] == "--commands") {  // for shell completion
    tovik::cli::PrintCommandWords(table, std::cout);
    return 0;
  }
  if (words[0] == "--version") {
    std::cout << "qen " << TOVIK_VERSION << "\n";
    return 0;
  }

  const auto services = qen::platform::MakeServices();
  qen::Runtime runtime(services->platform());
  // Why a wait gave up or a registration attempt failed: a person running qen should see it.
  runtime.status().SetReporter(
      [](const std::string& reason) { std::cerr << "qen: " << reason << "\n"; });
  runtime.data().SetReporter(
      [](const std::string& warning) { std::cerr << "qen: warning: " << warning << "\n"; });
  runtime.status().SetProgressReporter(
      [](const std::string& news) { std::cerr << "qen: " << news << "\n"; });

  if (words[0] == "batch") return RunBatch(table, runtime);
  // The console and tell look at the registry for a person: no two-minute wait for its guard.
  if (words[0] == "console" || words[0] == "tell") runtime.status().SetSizeGuardEnabled(false);
  if (auto status = tovik::cli::RunExtraCommand(runtime, words)) return *status;

  const tovik::cli::Operation* op = table.Find(words[0]);
  if (op == nullptr) {
    std::cerr << "qen: unknown command: " << words[0] << " (see qen --help)\n";
    return 2;
  }
  // A look at the registry from the command line does not wait for its size guard (up to two
  // minutes); the family's programs, and qen's own writes, still keep it.
  if (op->name.starts_with("Is") || op->name.starts_with("Retrieve")) {
    runtime.status().SetSizeGuardEnabled(false);
  }
  return RunPlainCall(*op, runtime, std::vector<std::string>(words.begin() + 1, words.end()));
}
