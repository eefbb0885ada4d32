// Placeholder until the firmware transfer is built: the page ends at once with IDOK.
#include "ymodem/upload_step.h"

namespace ymodem {

void InitUploadPage() {}
int UploadThread(platform::PageLink& page) {
    page.EndPage(platform::IDOK);
    return 1;
}
void HandleUploadProgress(platform::PageLink&, std::uint32_t) {}

}  // namespace ymodem
