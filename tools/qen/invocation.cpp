/*
 * Turns the input of one operation call into checked JSON arguments and, for batch mode, runs the
 * call and builds its answer. Command-line words are typed by ArgumentsFromWords; a batch line is
 * already typed, so CheckArguments compares it with the same ArgSpec list. RunBatchLine then
 * converts strings to their stored form, runs the operation and converts the whole answer back to
 * UTF-8. Bad input comes back as a return value or an error object, not as an exception.
 */
#include "tools/qen/invocation.h"

#include "tools/qen/encoding.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <exception>

namespace tovik::cli {

namespace {

const char* KindName(ArgKind kind) {
  switch (kind) {
    case ArgKind::kText:
    case ArgKind::kTextInOut:
      return "a string";
    case ArgKind::kInt:
      return "a whole number (signed 32-bit)";
    case ArgKind::kBool:
      return "a boolean";
  }
  // Reached only by a value outside the enum, since the switch covers the four kinds.
  return "?";
}

bool Fits(ArgKind kind, const Json& value) {
  switch (kind) {
    case ArgKind::kText:
    case ArgKind::kTextInOut:
      return value.is_string();
    case ArgKind::kInt:
      // True for signed and unsigned integers alike, but not for a float, so 4.0 is refused
      // although it is whole.
      if (value.is_number_integer()) {
        // An unsigned value beyond the int64 range wraps here: 18446744073709551615 becomes -1 and
        // would pass the range test, which is why unsigned values are compared a second time as
        // uint64.
        const auto n = value.get<int64_t>();
        return n >= INT32_MIN && n <= INT32_MAX &&
               !(value.is_number_unsigned() && value.get<uint64_t>() > INT32_MAX);
      }
      return false;
    case ArgKind::kBool:
      return value.is_boolean();
  }
  return false;
}

std::string ArgNames(const Operation& op) {
  std::string names;
  for (const ArgSpec& a : op.args) {
    if (!names.empty()) names += ", ";
    names += a.name;
  }
  return names;
}

}  // namespace

// Works in place and stops at the first string that cannot be stored. Items before it are
// converted by then, so a caller must drop the value on false. Only values are converted: the keys
// of an object stay as they are, and numbers, booleans and null pass untouched.
bool StringsToStored(Json& value, std::string* error) {
  if (value.is_string()) {
    auto stored = Utf8ToStored(value.get<std::string>(), error);
    if (!stored) return false;
    value = std::move(*stored);
  } else if (value.is_structured()) {
    for (auto& item : value) {
      if (!StringsToStored(item, error)) return false;
    }
  }
  return true;
}

void StringsToUtf8(Json& value) {
  if (value.is_string()) {
    value = StoredToUtf8(value.get<std::string>());
  } else if (value.is_structured()) {
    for (auto& item : value) StringsToUtf8(item);
  }
}

std::optional<std::string> CheckArguments(const Operation& op, const std::vector<Json>& args) {
  if (args.size() != op.args.size()) {
    std::string msg = op.name + " expects " + std::to_string(op.args.size()) + " argument" +
                      (op.args.size() == 1 ? "" : "s");
    if (!op.args.empty()) msg += " (" + ArgNames(op) + ")";
    return msg + ", got " + std::to_string(args.size());
  }
  // The counts are equal from here on, so i indexes both lists. A misfit reads like: argument 2
  // (KEY) of Query must be a string, got 5.
  for (size_t i = 0; i < args.size(); ++i) {
    if (!Fits(op.args[i].kind, args[i])) {
      return "argument " + std::to_string(i + 1) + " (" + op.args[i].name + ") of " + op.name +
             " must be " + KindName(op.args[i].kind) + ", got " + args[i].dump();
    }
  }
  return std::nullopt;
}

std::optional<std::vector<Json>> ArgumentsFromWords(const Operation& op,
                                                    const std::vector<std::string>& words,
                                                    std::string* error) {
  if (words.size() != op.args.size()) {
    *error = op.name + " expects " + std::to_string(op.args.size()) + " argument" +
             (op.args.size() == 1 ? "" : "s") + ", got " + std::to_string(words.size());
    return std::nullopt;
  }
  std::vector<Json> args;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    switch (op.args[i].kind) {
      case ArgKind::kText:
      case ArgKind::kTextInOut:
        args.emplace_back(w);
        break;
      case ArgKind::kInt: {
        // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
        // earlier call would refuse a good number.
        errno = 0;
        char* end = nullptr;
        const long long n = std::strtoll(w.c_str(), &end, 10);
        // For "12x" end stops at the x. An empty word leaves end on the terminator, as a full
        // parse does, so it needs its own test. 2147483648 parses but fails the range.
        if (w.empty() || *end != '\0' || errno == ERANGE || n < INT32_MIN || n > INT32_MAX) {
          *error = op.args[i].name + " must be a whole number, got \"" + w + "\"";
          return std::nullopt;
        }
        args.emplace_back(static_cast<int32_t>(n));
        break;
      }
      case ArgKind::kBool: {
        // Compared exactly, in lower case: "Yes" is refused.
        if (w == "yes" || w == "true" || w == "1") {
          args.emplace_back(true);
        } else if (w == "no" || w == "false" || w == "0") {
          args.emplace_back(false);
        } else {
          *error = op.args[i].name + " must be yes or no, got \"" + w + "\"";
          return std::nullopt;
        }
        break;
      }
    }
  }
  return args;
}

std::string Usage(const Operation& op) {
  std::string usage = "qen " + op.command;
  for (const ArgSpec& a : op.args) usage += " " + a.name;
  return usage;
}

Json RunBatchLine(const OperationTable& table, qen::Runtime& runtime, const std::string& line) {
  auto fail = [](const std::string& why) { return Json{{"ok", false}, {"error", why}}; };
  // Copying and converting the arguments below recurses into their nesting: a line nested
  // thousands deep would overflow the stack, so such a line is refused while it is parsed.
  bool too_deep = false;
  const Json::parser_callback_t depth_guard = [&too_deep](int depth, Json::parse_event_t event,
                                                          Json&) {
    if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) {
      // The outermost array starts at depth 0, so 64 levels have depths 0 to 63 and the 65th trips
      // the guard.
      if (depth >= kMaxBatchNesting) too_deep = true;
    }
    return !too_deep;
  };
  Json parsed;
  try {
    parsed = Json::parse(line, depth_guard);
  } catch (const Json::parse_error& e) {
    // Where and why, without the library's own prefix: "[json.exception.parse_error.101] ".
    std::string why = e.what();
    if (const size_t end = why.find("] "); why.starts_with("[json.") && end != std::string::npos) {
      why.erase(0, end + 2);
    }
    return fail("not valid JSON: " + why);
  }
  // Asked before parsed is looked at: after the guard trips, the callback rejects the closing
  // events too, so parsed no longer holds the line and the checks below would give the wrong
  // reason.
  if (too_deep) {
    return fail("arguments nested deeper than " + std::to_string(kMaxBatchNesting) + " levels");
  }
  if (parsed.is_discarded()) return fail("not valid JSON: " + line);
  if (!parsed.is_array() || parsed.empty() || !parsed[0].is_string()) {
    return fail("expected a JSON array whose first element is the operation's name");
  }
  const std::string name = parsed[0].get<std::string>();
  const Operation* op = table.Find(name);
  if (op == nullptr) return fail("unknown operation: " + name);
  std::vector<Json> args(parsed.begin() + 1, parsed.end());
  // Must come before the conversion loop, which indexes op->args by the position of each argument.
  if (auto why = CheckArguments(*op, args)) return fail(*why);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string why;
    if (!StringsToStored(args[i], &why)) {
      return fail("argument " + std::to_string(i + 1) + " (" + op->args[i].name + "): " + why);
    }
  }
  try {
    Json result = op->run(runtime, args);
    // args is moved only after run has returned, so a change made to an in/out argument shows up
    // in the answer.
    Json out{{"ok", true}, {"result", std::move(result)}, {"args", std::move(args)}};
    StringsToUtf8(out);
    return out;
  } catch (const std::exception& e) {
    return fail(StoredToUtf8(e.what()));
  } catch (...) {
    return fail("unknown failure");
  }
}

}  // namespace tovik::cli
