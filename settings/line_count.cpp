#include "settings/line_count.h"

namespace settings {

std::uint32_t g_lineCount = 0;

}  // namespace settings
