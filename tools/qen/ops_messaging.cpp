// qen's rows for the messaging library.
#include "tools/qen/operation.h"

namespace tovik::qen {

void AddMessagingOperations(OperationTable& table) { (void)table; }

}  // namespace tovik::qen
