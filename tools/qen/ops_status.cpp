// qen's rows for the status library.
#include "tools/qen/operation.h"

namespace tovik::qen {

void AddStatusOperations(OperationTable& table) { (void)table; }

}  // namespace tovik::qen
