// window-probe.exe: the hands and eyes of the GUI tests under wine. Inside wine's virtual desktop the windows
// are no X windows of their own, so the tests find and drive them through the system's window calls instead.
// Each call does one thing and prints what it saw as UTF-8 lines; the exit code is 0 when it could do it.
//
//   list                      visible top-level windows: hwnd TAB left,top,right,bottom TAB class TAB title
//   children HWND             visible child windows: hwnd TAB class TAB text
//   click HWND TEXT           presses the visible button (or radio button) labelled TEXT
//   choices HWND              the drop-down list's items, the selected one marked with "*"
//   choose HWND INDEX         selects an item of the drop-down list, as a click on it would
//   file-name HWND PATH       types PATH into a file dialog's name field and presses its OK
//   device-change HWND        sends one "device nodes changed" notification
//   system-command HWND ID [LPARAM]   posts a system command (0xF100 with 32: open the system menu)
//   key HWND up|down|return|CHAR   posts one key press, as to an open menu
//   fits HWND                 each visible label, button and option of the window against its text, drawn in
//                             the system's message font: "misfit" lines for those too small; exit 1 if any
//   manifest PROGRAM          the manifest embedded in a program
//   serial-port add|remove NAME [PORT]   a port registered under SERIALCOMM, as a driver would

#include <windows.h>
// After windows.h, which it needs.
#include <dbt.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                            0, nullptr, nullptr);
    std::string out(static_cast<size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), bytes, nullptr,
                          nullptr);
    return out;
}

std::wstring TextOf(HWND window) {
    wchar_t buffer[1024] = {};
    // WM_GETTEXT rather than GetWindowText, which does not ask the windows of other processes; with a time
    // limit, as a window whose thread is busy (a page refreshing its list) answers late.
    DWORD_PTR length = 0;
    ::SendMessageTimeoutW(window, WM_GETTEXT, std::size(buffer), reinterpret_cast<LPARAM>(buffer),
                          SMTO_ABORTIFHUNG, 5000, &length);
    return buffer;
}

std::wstring ClassOf(HWND window) {
    wchar_t buffer[256] = {};
    ::GetClassNameW(window, buffer, static_cast<int>(std::size(buffer)));
    return buffer;
}

HWND ParseWindow(const wchar_t* text) {
    return reinterpret_cast<HWND>(static_cast<UINT_PTR>(std::wcstoull(text, nullptr, 0)));
}

void Print(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

std::vector<HWND> VisibleChildren(HWND parent) {
    std::vector<HWND> children;
    ::EnumChildWindows(
        parent,
        [](HWND child, LPARAM list) -> BOOL {
            if (::IsWindowVisible(child)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&children));
    return children;
}

HWND ChildOfClass(HWND parent, const wchar_t* className) {
    for (HWND child : VisibleChildren(parent))
        if (::_wcsicmp(ClassOf(child).c_str(), className) == 0) return child;
    return nullptr;
}

int List() {
    std::vector<HWND> windows;
    ::EnumWindows(
        [](HWND window, LPARAM list) -> BOOL {
            if (::IsWindowVisible(window)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    for (HWND window : windows) {
        RECT r{};
        ::GetWindowRect(window, &r);
        char place[96];
        std::snprintf(place, sizeof place, "%ld,%ld,%ld,%ld", r.left, r.top, r.right, r.bottom);
        Print(std::to_string(reinterpret_cast<UINT_PTR>(window)) + "\t" + place + "\t" +
              Utf8(ClassOf(window)) + "\t" + Utf8(TextOf(window)));
    }
    return 0;
}

int Children(HWND parent) {
    for (HWND child : VisibleChildren(parent)) {
        Print(std::to_string(reinterpret_cast<UINT_PTR>(child)) + "\t" + Utf8(ClassOf(child)) + "\t" +
              Utf8(TextOf(child)));
    }
    return 0;
}

int Click(HWND parent, const std::wstring& label) {
    for (HWND child : VisibleChildren(parent)) {
        if (::_wcsicmp(ClassOf(child).c_str(), L"Button") != 0 || TextOf(child) != label) continue;
        if (!::IsWindowEnabled(child)) {
            Print("disabled");
            return 1;
        }
        // Posted, not sent: a press may open a modal page, and the probe must not wait for it to close.
        ::PostMessageW(child, BM_CLICK, 0, 0);
        return 0;
    }
    Print("no such button");
    return 1;
}

int Choices(HWND parent) {
    HWND list = ChildOfClass(parent, L"ComboBox");
    if (!list) return 1;
    const LRESULT count = ::SendMessageW(list, CB_GETCOUNT, 0, 0);
    const LRESULT selected = ::SendMessageW(list, CB_GETCURSEL, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t item[512] = {};
        if (::SendMessageW(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0) >= LRESULT(std::size(item)))
            continue;
        ::SendMessageW(list, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(item));
        Print((i == selected ? "*" : " ") + Utf8(item));
    }
    return 0;
}

int Choose(HWND parent, int index) {
    HWND list = ChildOfClass(parent, L"ComboBox");
    if (!list || ::SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(index), 0) == CB_ERR) return 1;
    // A selection by program tells no one; a user's does, with this notification.
    ::SendMessageW(parent, WM_COMMAND, MAKEWPARAM(::GetDlgCtrlID(list), CBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(list));
    return 0;
}

int FileName(HWND dialog, const std::wstring& path) {
    // The name field is an edit of its own in the older dialogs, or inside a combo box in the newer.
    constexpr int kNameEdit = 0x480, kNameCombo = 0x47c;
    HWND field = ::GetDlgItem(dialog, kNameCombo);
    if (!field) field = ::GetDlgItem(dialog, kNameEdit);
    if (!field) return 1;
    ::SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    return 0;
}

int DeviceChange(HWND window) {
    DWORD_PTR result = 0;
    return ::SendMessageTimeoutW(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0, SMTO_BLOCK, 30000, &result)
               ? 0
               : 1;
}

int Manifest(const std::wstring& program) {
    HMODULE module = ::LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return 1;
    HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
    HGLOBAL loaded = resource ? ::LoadResource(module, resource) : nullptr;
    if (loaded) {
        const auto* bytes = static_cast<const char*>(::LockResource(loaded));
        Print(std::string(bytes, ::SizeofResource(module, resource)));
    }
    ::FreeLibrary(module);
    return loaded ? 0 : 1;
}

int Key(HWND window, const std::wstring& key) {
    // Named keys as pressed, anything else as one typed character.
    const UINT named = key == L"up" ? VK_UP : key == L"down" ? VK_DOWN : key == L"return" ? VK_RETURN : 0;
    if (!named) return ::PostMessageW(window, WM_CHAR, key[0], 0) ? 0 : 1;
    return ::PostMessageW(window, WM_KEYDOWN, named, 1) && ::PostMessageW(window, WM_KEYUP, named, 0xC0000001)
               ? 0
               : 1;
}

int SerialPort(const std::wstring& action, const std::wstring& name, const std::wstring& port) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                          REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 1;
    LONG r;
    if (action == L"add")
        r = ::RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(port.c_str()),
                             static_cast<DWORD>((port.size() + 1) * sizeof(wchar_t)));
    else
        r = ::RegDeleteValueW(key, name.c_str());
    ::RegCloseKey(key);
    return r == ERROR_SUCCESS ? 0 : 1;
}

// The room a control's text needs, in its own font, as the system draws that kind of control.
struct Fit {
    SIZE need{};
    SIZE have{};
    bool ok = true;
    std::wstring face;
};

Fit Measure(HWND control, const std::wstring& kind, const std::wstring& text) {
    Fit fit;
    RECT client{};
    ::GetClientRect(control, &client);
    fit.have = {client.right - client.left, client.bottom - client.top};
    // The windows draw every text in the system's message font (the system's own dialogs do too). A font
    // cannot be asked of another process's control, so the probe makes the same one here.
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    ::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    HFONT font = ::CreateFontIndirectW(&metrics.lfMessageFont);
    HDC dc = ::GetDC(control);
    HGDIOBJ old = ::SelectObject(dc, font);
    fit.face = std::wstring(metrics.lfMessageFont.lfFaceName) + L" " +
               std::to_wstring(metrics.lfMessageFont.lfHeight);
    const LONG style = ::GetWindowLongW(control, GWL_STYLE);
    RECT r{0, 0, fit.have.cx, 0};
    if (kind == L"Static") {
        ::DrawTextW(dc, text.c_str(), -1, &r,
                    DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | ((style & SS_NOPREFIX) ? DT_NOPREFIX : 0));
        fit.need = {r.right, r.bottom};
    } else {
        ::DrawTextW(dc, text.c_str(), -1, &r, DT_CALCRECT | DT_SINGLELINE);
        const LONG type = style & BS_TYPEMASK;
        const bool option = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON || type == BS_CHECKBOX ||
                            type == BS_AUTOCHECKBOX || type == BS_3STATE || type == BS_AUTO3STATE;
        // The box or circle of an option and its gap; the edges and the focus frame of a push button.
        const LONG extra =
            option ? ::GetSystemMetrics(SM_CXMENUCHECK) + 4 : 2 * ::GetSystemMetrics(SM_CXEDGE) + 4;
        fit.need = {r.right + extra, r.bottom};
    }
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    ::DeleteObject(font);
    fit.ok = fit.need.cx <= fit.have.cx && fit.need.cy <= fit.have.cy;
    return fit;
}

int Fits(HWND parent) {
    int checked = 0, misfits = 0;
    for (HWND child : VisibleChildren(parent)) {
        const std::wstring kind = ClassOf(child);
        if (::_wcsicmp(kind.c_str(), L"Static") != 0 && ::_wcsicmp(kind.c_str(), L"Button") != 0) continue;
        const std::wstring text = TextOf(child);
        if (text.empty()) continue;
        const Fit fit = Measure(child, kind, text);
        ++checked;
        if (fit.ok) continue;
        ++misfits;
        char sizes[128];
        std::snprintf(sizes, sizeof sizes, "needs %ldx%ld, has %ldx%ld", fit.need.cx, fit.need.cy,
                      fit.have.cx, fit.have.cy);
        std::string shown = Utf8(text);
        for (std::size_t at = shown.find('\n'); at != std::string::npos; at = shown.find('\n', at))
            shown.replace(at, 1, "\\n");
        Print("misfit\t" + Utf8(kind) + "\t" + shown + "\t" + sizes + "\t" + Utf8(fit.face));
    }
    Print("checked " + std::to_string(checked) + ", misfits " + std::to_string(misfits));
    return misfits == 0 ? 0 : 1;
}

int Usage() {
    std::fputs(
        "usage: window-probe list | children HWND | click HWND TEXT | choices HWND | choose HWND INDEX |\n"
        "       file-name HWND PATH | device-change HWND | fits HWND | system-command HWND ID | key HWND KEY "
        "|\n"
        "       manifest PROGRAM | serial-port add|remove NAME [PORT]\n",
        stderr);
    return 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Sizes in the screen's own pixels, as the program (per-monitor aware) has them.
    ::SetProcessDPIAware();
    if (argc < 2) return Usage();
    const std::wstring command = argv[1];
    if (command == L"list") return List();
    if (command == L"manifest" && argc >= 3) return Manifest(argv[2]);
    if (command == L"serial-port" && argc >= 4)
        return SerialPort(argv[2], argv[3], argc >= 5 ? std::wstring(argv[4]) : std::wstring());
    if (argc < 3) return Usage();
    const HWND window = ParseWindow(argv[2]);
    if (!::IsWindow(window)) {
        Print("no such window");
        return 1;
    }
    if (command == L"children") return Children(window);
    if (command == L"choices") return Choices(window);
    if (command == L"device-change") return DeviceChange(window);
    if (command == L"fits") return Fits(window);
    if (argc < 4) return Usage();
    if (command == L"click") return Click(window, argv[3]);
    if (command == L"choose") return Choose(window, ::_wtoi(argv[3]));
    if (command == L"file-name") return FileName(window, argv[3]);
    if (command == L"key") return Key(window, argv[3]);
    if (command == L"system-command")
        return ::PostMessageW(window, WM_SYSCOMMAND, static_cast<WPARAM>(std::wcstoul(argv[3], nullptr, 0)),
                              argc >= 5 ? std::wcstol(argv[4], nullptr, 0) : 0)
                   ? 0
                   : 1;
    return Usage();
}
