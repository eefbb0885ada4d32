// The classes of the windows: the application object, the main window and the nine pages.
#pragma once

#include "session/page_link.h"
// The toolkit.
#include <wx/wx.h>
#include <wx/xrc/xmlres.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/console/progress_line.h"
#include "app/console/run_summary.h"
#include "app/device_changes.h"
#include "app/port_list.h"
#include "app/port_scanner.h"

namespace app::gui {

// The command of the main window's extra menu entry ("About QK_Firmware_Tool(&A)..."): the option page.
inline constexpr int kAboutCommand = 16;

// A text of the windows through the language catalog.
wxString Translated(std::string_view utf8);

// The layouts ask for font sizes only. On Windows a font without a face is left to the font mapper, which may
// pick one without Cyrillic or Chinese letters: every control of `window` gets the system's message font
// instead (the one its own dialogs use), a real face that the system links to the faces holding other
// scripts, at the size the technician's display settings give it.
void UseSystemFont(wxWindow* window);

// Shows `text` in `label`, wrapped at the label's width. When it needs more height than the layout gave,
// the dialog grows and the controls below the label move down with it; it never shrinks, so a text that
// changes every half second does not make the page jump.
void FitLabel(wxDialog& dialog, wxStaticText* label, const wxString& text);

#ifdef __WXMSW__
// One set of windows per user session: false when another start of them runs already, which has then been
// brought forward. The terminal front end never asks.
bool TakeWindowsInstance();
#endif

// The close question, with what closing leaves on `pageId` (0: a page that has not touched the tracker). Its
// default button goes on. True when the technician chose to close.
bool AskClose(wxWindow* owner, int pageId);
// Confirm-and-exit: the close question; agreeing ends the process at once with code 0.
void ConfirmAndExit(wxWindow* owner, int pageId = 0);

// One run of the wizard from the main window's Next: what it did so far, for the summaries.
struct WindowRun {
    console::RunRecord record;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    int step = 0;          // the working page now open, counted from 1
    int steps = 0;         // the working pages of the mode
    bool stopped = false;  // a page failed and the technician chose the main window
};

// The run's summary in the program's language, one line each, as if it ended now on `page`.
std::vector<std::string> SummaryLines(const WindowRun& run, console::RunRecord::End end, int page);

// A page: built from its layout; Escape, the close box and Cancel ask whether to close the program.
class PageDialog : public wxDialog {
public:
    PageDialog(wxWindow* parent, const char* layout);

protected:
    virtual void OnCancelCommand();
    void OnClose(wxCloseEvent& event);
    template <typename T>
    T* Control(const char* name) {
        return dynamic_cast<T*>(FindWindow(wxXmlResource::GetXRCID(name)));
    }
};

class CAboutDlg0 final : public PageDialog {  // option page
public:
    explicit CAboutDlg0(wxWindow* parent);
};

class CAboutDlg1 final : public PageDialog {  // connect page, in no sequence
public:
    explicit CAboutDlg1(wxWindow* parent);
};

class CAboutDlg2 final : public PageDialog {  // firmware file page
public:
    explicit CAboutDlg2(wxWindow* parent);

private:
    void OnBrowse();
    // Shows why the image cannot be sent and returns true; false when it can.
    bool RefuseFirmware(std::u16string_view path);
};

// A working page: starts its worker when it opens and serves the worker's calls on the UI thread.
class WorkerPage : public PageDialog, public session::PageLink {
public:
    WorkerPage(wxWindow* parent, const char* layout, int pageId);
    ~WorkerPage() override;
    // The run this page is part of; without one the page shows no step and no summary.
    void SetRun(WindowRun* run);
    int ShowModal() override;
    // What the page counted: lines restored on the restore page.
    int Done() const { return static_cast<int>(progress_.done); }

    void SetProgressRange(std::int32_t low, std::int32_t high) override;
    void SetProgressPos(std::int32_t pos) override;
    void UploadProgress(std::uint32_t chunk, std::uint64_t done, std::uint64_t total) override;
    int ErrorBox(std::u16string_view text, unsigned flags) override;
    int ErrorBoxBecause(std::u16string_view text, unsigned flags, const std::string& cause) override;
    void EndPage(int outcome) override;

protected:
    void OnCancelCommand() override;

private:
    // Runs `call` on the UI thread and waits for it; runs it at once when already there.
    void OnUiThread(const std::function<void()>& call);
    void ServeCalls();
    void ShowBar();
    // The step, the figures and, after a silence, what the page waits for; redrawn by the clock too.
    void ShowStatus();
    // The technician agreed to close: the summary of what the run leaves, then the process ends.
    void CloseWithSummary();
    // After a failure: the summary, then the main window or the end of the program.
    void ShowFailure();

    const int pageId_;
    WindowRun* run_ = nullptr;
    wxGauge* gauge_ = nullptr;
    wxStaticText* status_ = nullptr;
    wxWindow* focusSink_ = nullptr;  // holds the focus in Cancel's stead
    wxTimer clock_;
    std::int32_t low_ = 0, high_ = 100, pos_ = 0;
    console::ProgressState progress_;
    std::chrono::steady_clock::time_point opened_{}, lastNews_{};
    bool failed_ = false;     // an error box was shown on this page
    bool abandoned_ = false;  // the technician left the page after its failure; the worker is not heard

    struct Call {
        const std::function<void()>* run;
        bool done = false;
    };
    std::mutex mutex_;
    std::condition_variable served_;
    std::deque<Call*> calls_;
    std::atomic<bool> workerDone_{false};
    std::thread worker_;
};

class CAboutDlg3 final : public WorkerPage {  // settings backup
public:
    explicit CAboutDlg3(wxWindow* parent);
};
class CAboutDlg4 final : public WorkerPage {  // bootloader entry
public:
    explicit CAboutDlg4(wxWindow* parent);
};
class CAboutDlg5 final : public WorkerPage {  // firmware upload
public:
    explicit CAboutDlg5(wxWindow* parent);
};
class CAboutDlg6 final : public WorkerPage {  // device restart
public:
    explicit CAboutDlg6(wxWindow* parent);
};
class CAboutDlg7 final : public WorkerPage {  // settings restore
public:
    explicit CAboutDlg7(wxWindow* parent);
};

class CAboutDlg8 final : public PageDialog {  // finish page
public:
    explicit CAboutDlg8(wxWindow* parent, WindowRun* run = nullptr);

protected:
    void OnCancelCommand() override;
};

class CQK715_Firmware_ToolDlg final : public wxDialog {
public:
    CQK715_Firmware_ToolDlg();

private:
    // After a device change: the list is built again once the new device has settled.
    void RefreshPortList();
    // On the window's thread: a finished list replaces the one shown.
    void ShowPorts(const PortScan& scan);
    void OnNext();

    wxChoice* portList_ = nullptr;
    wxButton* next_ = nullptr;
    std::vector<PortEntry> ports_;  // what the list shows, in its order
    std::string picked_;            // the port the technician chose in the list, kept across device changes
#ifdef __WXMSW__
    // The system menu's extra entry, the icon drawn while minimised and the device-change notifications are
    // the system's own there (main_window_win.cpp).
    WXLRESULT MSWWindowProc(WXUINT message, WXWPARAM wParam, WXLPARAM lParam) override;
    void AddSystemMenuEntry();
    void SetIconsFromResource();
    void PaintMinimised();
    // The list's drop-down as wide as its longest line; the closed list shows the port and what fits.
    void FitDropDown();
    DeviceChangeCounter deviceChanges_;
#else
    void OnContextMenu(wxContextMenuEvent& event);
    void OnWatchTimer();
    PortWatcher watcher_;
    wxTimer watchTimer_;
#endif
    // Last: its thread may hand a list to the window until it is gone.
    std::unique_ptr<PortScanner> scanner_;
};

class CQK715_Firmware_ToolApp final : public wxApp {
public:
    bool OnInit() override;
    int OnRun() override;
};

}  // namespace app::gui
