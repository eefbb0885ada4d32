// How often the running step has asked the tracker without an answer yet: keys sent to the bootloader,
// restart keys tried. Both front ends read it while nothing comes back, so a technician sees that the program
// is still trying; a page resets it when it opens.
#pragma once

#include <atomic>

namespace device {

inline std::atomic<int> g_unansweredTries{0};

inline void ResetTries() { g_unansweredTries = 0; }
inline void CountTry() { ++g_unansweredTries; }
inline int Tries() { return g_unansweredTries.load(); }

}  // namespace device
