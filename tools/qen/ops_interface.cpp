// qen's rows for the interface library.
#include "tools/qen/operation.h"

namespace tovik::qen {

void AddInterfaceOperations(OperationTable& table) { (void)table; }

}  // namespace tovik::qen
