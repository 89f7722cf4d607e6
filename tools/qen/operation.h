// The table of operations that qen reaches: one row per public operation of the libraries, used
// both by the plain command line (qen query NAME KEY) and by batch mode (["Query", NAME, KEY]).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <qen/runtime.h>

namespace tovik::cli {

using Json = nlohmann::json;

enum class ArgKind {
  kText,       // JSON string
  kTextInOut,  // JSON string; the operation may change it (shown in "args" afterwards)
  kInt,        // JSON number, whole, signed 32-bit
  kBool,       // JSON boolean (on the command line: yes/no, true/false, 1/0)
};

struct ArgSpec {
  std::string name;  // shown in usage, e.g. "NAME"
  ArgKind kind = ArgKind::kText;
};

struct Operation {
  std::string name;     // as in the code: "Query"
  std::string command;  // on the command line: "query"
  std::vector<ArgSpec> args;
  std::string summary;  // one line for --help
  // Runs the operation. args have been checked against the specs (count and JSON types); an
  // in/out argument is changed in place. Returns the result (null for none); a record is an
  // object with its field names. Failures are thrown.
  std::function<Json(qen::Runtime&, std::vector<Json>& args)> run;
};

class OperationTable {
 public:
  void Add(Operation op);
  const Operation* FindByName(const std::string& name) const;
  const Operation* FindByCommand(const std::string& command) const;
  // By either spelling (Query, query, is-running), ignoring letter case.
  const Operation* Find(const std::string& word) const;
  const std::vector<Operation>& all() const { return ops_; }

 private:
  std::vector<Operation> ops_;
};

using Args = std::vector<Json>;

// An argument that CheckArguments has already found to be of its kind.
inline std::string Text(const Json& value) { return value.get<std::string>(); }
inline int32_t Int(const Json& value) { return value.get<int32_t>(); }

// Each library adds its own rows (ops_<library>.cpp).
void AddDatabankOperations(OperationTable& table);
void AddInterfaceOperations(OperationTable& table);
void AddStatusOperations(OperationTable& table);
void AddMessagingOperations(OperationTable& table);

// The whole table.
OperationTable BuildOperationTable();

}  // namespace tovik::cli
