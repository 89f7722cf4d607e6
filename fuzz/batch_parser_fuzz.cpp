// qen's batch lines: parsed, checked against the operation's arguments and run, inside a drive
// prefix of the harness's own (no input reaches a file outside it, no process is started). A line
// is always answered with one JSON object, never with a crash.
#include <string>

#include <qen/error.h>
#include "fuzz/fuzz_platform.h"
#include "tools/qen/invocation.h"
#include "tools/qen/operation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  static const tovik::cli::OperationTable table = tovik::cli::BuildOperationTable();
  tovik::fuzz::FuzzPlatform& p = tovik::fuzz::FuzzPlatform::Shared();
  qen::Runtime runtime(p.platform());
  const std::string line(reinterpret_cast<const char*>(bytes), size);
  const tovik::cli::Json answer = tovik::cli::RunBatchLine(table, runtime, line);
  if (!answer.is_object() || !answer.contains("ok")) __builtin_trap();
  answer.dump(-1, ' ', false, tovik::cli::Json::error_handler_t::replace);
  return 0;
}
