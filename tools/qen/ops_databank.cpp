// qen's rows for the databank library.
#include "tools/qen/operation.h"

namespace tovik::qen {

void AddDatabankOperations(OperationTable& table) { (void)table; }

}  // namespace tovik::qen
