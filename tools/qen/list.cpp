/*
 * Prints the entries of one databank, as key=value lines or as JSON objects. The name passes
 * through PrepareNames, the conversion to stored form and Refusal before ListEntries sees it, and
 * the order matters because each step works on the result of the one before. Listed entries go to
 * standard output, failures to standard error.
 */
#include "tools/qen/list.h"

#include <iostream>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include <qen/error.h>
#include <qen/platform/file_system.h>
#include "platform/line_input.h"
#include "tools/qen/encoding.h"
#include "tools/qen/plain_call.h"

namespace tovik::cli {

int RunList(qen::Runtime& runtime, const std::vector<std::string>& args) {
  bool json = false;
  std::optional<std::string> name;
  for (const std::string& a : args) {
    if (a == "--help" || a == "-h") {
      std::cout << "usage: qen list NAME [--json] (qen help list)\n";
      return 0;
    }
    if (a == "--json") {
      json = true;
    } else if (!name) {
      name = a;
    } else {
      // A second name clears the first, so the test below prints the usage. An unknown option
      // counts as a name too.
      name.reset();
      break;
    }
  }
  if (!name) {
    std::cerr << "usage: qen list NAME [--json]\n";
    return 2;
  }
  const bool utf8 = qen::platform::TerminalSpeaksUtf8();
  Args call{*name};
  Operation list{"List", "list", {{"NAME", ArgKind::kText}}, "", nullptr};
  const std::vector<bool> host_named = PrepareNames(runtime, list, call, std::cerr);
  std::string stored = Text(call[0]);
  if (utf8 && !host_named[0]) {
    std::string why;
    auto converted = Utf8ToStored(stored, &why);
    if (!converted) {
      std::cerr << "qen: list: NAME: " << why << "\n";
      return 1;
    }
    stored = *converted;
  }
  if (auto refused = Refusal(list, Args{stored})) {
    std::cerr << "qen: list: " << *refused << "\n";
    return 1;
  }
  std::optional<std::vector<qen::databank::DatabankEntry>> entries;
  try {
    entries = runtime.data().ListEntries(stored);
  } catch (const qen::SystemError& e) {
    std::cerr << "qen: list: " << DescribeFailure(runtime, e) << "\n";
    return 1;
  }
  // No value means there is no databank to list; an empty list skips this branch and exits with 0.
  if (!entries) {
    const std::string path = runtime.data().ResolveDatabankPath(stored);
    const std::optional<std::string> missing = WhatIsMissing(runtime, path);
    std::cerr << "qen: list: " << (missing ? *missing : "no databank at " + path) << "\n";
    return 1;
  }
  for (const qen::databank::DatabankEntry& entry : *entries) {
    if (json) {
      // Converted whatever the terminal speaks, because dump() throws on text that is not valid
      // UTF-8.
      std::cout << nlohmann::json{{"key", StoredToUtf8(entry.Key)},
                                  {"value", StoredToUtf8(entry.Value)}}
                       .dump()
                << "\n";
    } else if (utf8) {
      std::cout << StoredToUtf8(entry.Key) << "=" << StoredToUtf8(entry.Value) << "\n";
    } else {
      std::cout << entry.Key << "=" << entry.Value << "\n";
    }
  }
  return 0;
}

}  // namespace tovik::cli
