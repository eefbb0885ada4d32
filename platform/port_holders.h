// Other programs that hold a serial device open. A second program on the line takes the tracker's answers
// for itself, so a run that shares the line fails later for reasons that point elsewhere (the cable, the
// power); it is refused before the first step instead.
#pragma once

#include <string>

namespace platform {

struct PortHolders {
    // What is wrong and what to do, naming the holders ("/dev/ttyUSB0 is open in process 1234 (minicom):
    // close it first"); empty when no other process is seen holding the device.
    std::string refusal;
    // Processes of other users that could not be examined: the device may be in use all the same. What to
    // say then; empty when every process was examined.
    std::string doubt;
};

// Looks at every other process's open files for the device at `devicePath`, by device number, so any path
// to it counts (/dev/ttyUSB0, a /dev/serial/by-id link). Windows: empty; its exclusive open refuses instead.
PortHolders FindPortHolders(const std::string& devicePath);

}  // namespace platform
