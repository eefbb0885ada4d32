#include "settings/line_count.h"

namespace settings {

std::uint8_t g_lineCount = 0;

}  // namespace settings
