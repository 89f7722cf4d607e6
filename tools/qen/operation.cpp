/*
 * Keeps the operation rows in the order they were added and looks them up by linear search, so the
 * first match wins.
 */
#include "tools/qen/operation.h"

#include "common/text.h"

namespace tovik::cli {

void OperationTable::Add(Operation op) { ops_.push_back(std::move(op)); }

// The pointer refers into ops_, so a later Add may leave it dangling.
const Operation* OperationTable::FindByName(const std::string& name) const {
  for (const Operation& op : ops_) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

const Operation* OperationTable::FindByCommand(const std::string& command) const {
  for (const Operation& op : ops_) {
    if (op.command == command) return &op;
  }
  return nullptr;
}

// Exact spellings come first, so a row differing only in letter case cannot hide an exact match
// further down.
const Operation* OperationTable::Find(const std::string& word) const {
  if (const Operation* op = FindByName(word)) return op;
  if (const Operation* op = FindByCommand(word)) return op;
  for (const Operation& op : ops_) {
    if (qen::text::EqualsIgnoreCase(op.name, word) ||
        qen::text::EqualsIgnoreCase(op.command, word)) {
      return &op;
    }
  }
  return nullptr;
}

OperationTable BuildOperationTable() {
  OperationTable table;
  AddDatabankOperations(table);
  AddInterfaceOperations(table);
  AddStatusOperations(table);
  AddMessagingOperations(table);
  return table;
}

}  // namespace tovik::cli
