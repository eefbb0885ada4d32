#include "platform/port_holders.h"

namespace platform {

// A COM port opens exclusively: a held one is refused at its open, and that error names the cause.
PortHolders FindPortHolders(const std::string& /*devicePath*/) { return {}; }

}  // namespace platform
