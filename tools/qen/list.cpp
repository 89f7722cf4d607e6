#include "tools/qen/list.h"

#include <iostream>
#include <optional>

#include <nlohmann/json.hpp>

#include <qen/error.h>
#include <qen/platform/file_system.h>
#include "platform/line_input.h"
#include "platform/line_reader.h"
#include "platform/text.h"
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
  const std::string path = runtime.data().ResolveDatabankPath(stored);
  std::string content;
  try {
    content = qen::platform::ReadWholeFile(runtime.platform().fs, path);
  } catch (const qen::SystemError& e) {
    const std::optional<std::string> missing = WhatIsMissing(runtime, path);
    std::cerr << "qen: list: " << (missing ? *missing : DescribeFailure(runtime, e)) << "\n";
    return 1;
  }
  const char* p = content.data();
  const char* end = p + content.size();
  while (p < end) {
    const char* brk = qen::platform::FindLineBreak(p, end);
    const std::string_view line(p, static_cast<size_t>(brk - p));
    p = qen::platform::AfterLineBreak(brk, end);
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string key = qen::text::Trim(line.substr(0, equals));
    std::string value = qen::text::Trim(line.substr(equals + 1));
    if (key.empty()) continue;
    if (json) {
      std::cout << nlohmann::json{{"key", StoredToUtf8(key)}, {"value", StoredToUtf8(value)}}.dump()
                << "\n";
    } else if (utf8) {
      std::cout << StoredToUtf8(key) << "=" << StoredToUtf8(value) << "\n";
    } else {
      std::cout << key << "=" << value << "\n";
    }
  }
  return 0;
}

}  // namespace tovik::cli
