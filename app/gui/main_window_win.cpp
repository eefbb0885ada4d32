// The main window's Windows-only parts: the entry appended to the system menu, the icon drawn in the client
// area while minimised, and the port list rebuilt on the system's device-change notifications.
#include "app/gui/window_classes.h"

// The system's headers after the windows' own, which orders the toolkit's headers and the system's.
#include <windows.h>

// After windows.h, which it needs.
#include <dbt.h>
#include <wx/iconbndl.h>

#include <algorithm>

#include "app/page_texts.h"

namespace app::gui {

namespace {

// The icon resource of the program (res/windows/qk950-tool.rc).
constexpr WORD kIconResource = 128;
// System commands keep their low four bits for the system's own use.
constexpr WPARAM kSystemCommandMask = 0xFFF0;

HICON LoadResourceIcon(int metricX, int metricY) {
    return static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconResource),
                                           IMAGE_ICON, ::GetSystemMetrics(metricX),
                                           ::GetSystemMetrics(metricY), LR_DEFAULTCOLOR | LR_SHARED));
}

}  // namespace

namespace {
// Held for the life of the process; the system lets go of it when the process ends, however it ends.
HANDLE g_instanceMutex = nullptr;

UINT ComeForwardMessage() {
    static const UINT message = ::RegisterWindowMessageW(L"qk950-tool: come forward");
    return message;
}
}  // namespace

bool TakeWindowsInstance() {
    g_instanceMutex = ::CreateMutexW(nullptr, FALSE, L"Local\\qk950-tool windows");
    if (g_instanceMutex == nullptr || ::GetLastError() != ERROR_ALREADY_EXISTS) return true;
    // The running windows may take the foreground from us: we are where the technician just clicked.
    ::AllowSetForegroundWindow(ASFW_ANY);
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(HWND_BROADCAST, ComeForwardMessage(), 0, 0, SMTO_ABORTIFHUNG, 2000, &ignored);
    return false;
}

void CQK715_Firmware_ToolDlg::AddSystemMenuEntry() {
    HMENU systemMenu = ::GetSystemMenu(GetHWND(), FALSE);
    if (!systemMenu) return;
    const wxString text = Translated(texts::kAboutMenu);
    if (text.empty()) return;
    ::AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
    ::AppendMenuW(systemMenu, MF_STRING, kAboutCommand, text.wc_str());
}

void CQK715_Firmware_ToolDlg::SetIconsFromResource() {
    // Shared icons belong to the system; the window only points at them.
    wxIconBundle icons;
    for (HICON handle :
         {LoadResourceIcon(SM_CXICON, SM_CYICON), LoadResourceIcon(SM_CXSMICON, SM_CYSMICON)}) {
        if (!handle) continue;
        wxIcon icon;
        icon.CreateFromHICON(reinterpret_cast<WXHICON>(::CopyIcon(handle)));
        icons.AddIcon(icon);
    }
    SetIcons(icons);
}

void CQK715_Firmware_ToolDlg::FitDropDown() {
    if (!portList_) return;
    int widest = portList_->GetSize().GetWidth();
    for (unsigned i = 0; i < portList_->GetCount(); ++i)
        widest = std::max(widest, portList_->GetTextExtent(portList_->GetString(i)).GetWidth());
    // Room for the list's scroll bar and its margins.
    widest += ::GetSystemMetrics(SM_CXVSCROLL) + 2 * ::GetSystemMetrics(SM_CXEDGE) + 8;
    ::SendMessageW(static_cast<HWND>(portList_->GetHWND()), CB_SETDROPPEDWIDTH, static_cast<WPARAM>(widest),
                   0);
}

void CQK715_Firmware_ToolDlg::PaintMinimised() {
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(GetHWND(), &paint);
    ::SendMessageW(GetHWND(), WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client;
    ::GetClientRect(GetHWND(), &client);
    const int iconWidth = ::GetSystemMetrics(SM_CXICON);
    const int iconHeight = ::GetSystemMetrics(SM_CYICON);
    const int x = (client.right - client.left - iconWidth + 1) / 2;
    const int y = (client.bottom - client.top - iconHeight + 1) / 2;
    if (HICON icon = LoadResourceIcon(SM_CXICON, SM_CYICON)) ::DrawIcon(dc, x, y, icon);
    ::EndPaint(GetHWND(), &paint);
}

WXLRESULT CQK715_Firmware_ToolDlg::MSWWindowProc(WXUINT message, WXWPARAM wParam, WXLPARAM lParam) {
    switch (message) {
        case WM_SYSCOMMAND:
            if ((wParam & kSystemCommandMask) == kAboutCommand) {
                CAboutDlg0 options(this);
                options.ShowModal();
                return 0;
            }
            break;
        case WM_PAINT:
            // The toolkit paints a dialog's client area only while it is shown in full.
            if (::IsIconic(GetHWND())) {
                PaintMinimised();
                return 0;
            }
            break;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<WXLRESULT>(LoadResourceIcon(SM_CXICON, SM_CYICON));
        default:
            if (message == ComeForwardMessage()) {
                // Whatever the technician last had in front: a page, a box, or the main window itself.
                if (::IsIconic(GetHWND())) ::ShowWindow(GetHWND(), SW_RESTORE);
                ::SetForegroundWindow(::GetLastActivePopup(GetHWND()));
                return 0;
            }
            break;
        case WM_DEVICECHANGE:
            // Counted, then handed on to the toolkit like every other message.
            if (wParam == DBT_DEVNODES_CHANGED && deviceChanges_.Notify()) RefreshPortList();
            break;
    }
    return wxDialog::MSWWindowProc(message, wParam, lParam);
}

}  // namespace app::gui
