#include <algorithm>

#include "app/console/support_log.h"
#include "app/gui/control_ids.h"
#include "app/gui/window_classes.h"
#include "app/page_texts.h"
#include "app/wizard.h"
#ifndef __WXMSW__
#include "platform/port_holders.h"
#include "platform/run_lock.h"
#include "platform/serial_device.h"
#endif
#include "platform/text.h"
#include "session/session.h"
#include "settings/profile_store.h"
#ifndef __WXMSW__
#include "res/qk950_icon.xpm"
#endif

namespace app::gui {

namespace {

// After a device change the list waits this long, away from the window's thread: a just-plugged adapter's
// driver and its port name settle in that time.
constexpr std::chrono::milliseconds kPortSettle{500};
// How often the hot-plug monitor is looked at; the list is current within about this plus the refresh.
constexpr int kWatchIntervalMs = 250;
// The introduction's area in the layout (res/pages.xrc), in dialog units.
constexpr int kIntroWidthDu = 216;
constexpr int kIntroHeightDu = 90;

// The main window's Next: each page of the sequence as a modal dialog, created afresh for the run.
class WindowPageRunner final : public PageRunner {
public:
    explicit WindowPageRunner(wxWindow* owner) : owner_(owner) {}
    void RunPage(int pageId) override {
        switch (pageId) {
            case kOptionPage: {
                Run<CAboutDlg0>();
                run_.record.mode = g_upgradeMode;
                run_.record.windows = true;
                run_.record.profilePath = settings::ProfilePath();
                run_.record.logPath =
                    log_.Start("qk950-tool windows run: mode " + std::to_string(g_upgradeMode));
                run_.steps = WorkingPageCount(g_upgradeMode);
                break;
            }
            case kConnectPage:
                Run<CAboutDlg1>();
                break;
            case kFilePage:
                Run<CAboutDlg2>();
                break;
            case kBackupPage:
                RunWorking<CAboutDlg3>(pageId);
                break;
            case kBootloaderPage:
                RunWorking<CAboutDlg4>(pageId);
                break;
            case kUploadPage:
                RunWorking<CAboutDlg5>(pageId);
                break;
            case kRestartPage:
                RunWorking<CAboutDlg6>(pageId);
                break;
            case kRestorePage:
                RunWorking<CAboutDlg7>(pageId);
                break;
            case kFinishPage: {
                CAboutDlg8 page(owner_, &run_);
                page.ShowModal();
                break;
            }
            default:
                break;
        }
    }

    void Refuse(const std::string& why) override {
        wxMessageDialog box(owner_, wxString::FromUTF8(why),
                            wxString::FromUTF8(platform::Utf8(session::kErrorCaption)), wxOK | wxICON_ERROR);
        box.ShowModal();
    }

    bool RunStopped() const override { return run_.stopped; }

private:
    template <typename Page>
    void Run() {
        Page page(owner_);
        page.ShowModal();
    }
    template <typename Page>
    void RunWorking(int pageId) {
        ++run_.step;
        Page page(owner_);
        page.SetRun(&run_);
        const auto opened = std::chrono::steady_clock::now();
        page.ShowModal();
        if (run_.stopped) return;
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
        console::RecordPageEnd(run_.record, pageId, seconds, page.Done());
    }

    wxWindow* owner_;
    WindowRun run_;
    console::RunLog log_;
};

}  // namespace

wxString Translated(std::string_view utf8) {
    return wxGetTranslation(wxString::FromUTF8(utf8.data(), utf8.size()));
}

CQK715_Firmware_ToolDlg::CQK715_Firmware_ToolDlg()
#ifndef __WXMSW__
    : watchTimer_(this)
#endif
{
    using namespace ids::main_window;
    wxXmlResource::Get()->LoadDialog(this, nullptr, kDialog);
    UseSystemFont(this);
    portList_ = XRCCTRL(*this, kPortList, wxChoice);
    next_ = XRCCTRL(*this, kNextButton, wxButton);
    if (auto* intro = XRCCTRL(*this, kIntro, wxStaticText)) {
        // GTK labels do not wrap by themselves; wrap at the width the layout gives the text. A language or a
        // font that needs more lines than the layout has room for moves the port row down.
        intro->SetSize(ConvertDialogToPixels(wxSize(kIntroWidthDu, kIntroHeightDu)));
        FitLabel(*this, intro, intro->GetLabelText());
    }

#ifdef __WXMSW__
    AddSystemMenuEntry();
    SetIconsFromResource();
#else
    // GTK gives the application no system menu; the extra entry lives in the window's context menu.
    Bind(wxEVT_CONTEXT_MENU, &CQK715_Firmware_ToolDlg::OnContextMenu, this);
    Bind(
        wxEVT_MENU,
        [this](wxCommandEvent&) {
            CAboutDlg0 options(this);
            options.ShowModal();
        },
        kAboutCommand);
    SetIcon(wxIcon(qk950_icon_xpm));
#endif
    if (next_) next_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnNext(); });

    if (portList_) {
        portList_->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) {
            const int selected = portList_->GetSelection();
            if (selected >= 0 && static_cast<std::size_t>(selected) < ports_.size())
                picked_ = ports_[static_cast<std::size_t>(selected)].port;
        });
    }
    if (next_) next_->Disable();
    // Started last: the window is complete when the first list comes. CallAfter is the toolkit's safe way in
    // from another thread, and a list still queued when the window goes is dropped with it.
    scanner_ = std::make_unique<PortScanner>(
        ScanPorts, [this](PortScan scan) { CallAfter([this, scan = std::move(scan)] { ShowPorts(scan); }); });
    SetTitle(Translated(texts::kMainTitle));
    g_upgradeMode = kKeepSettings;

#ifndef __WXMSW__
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { OnWatchTimer(); });
    watchTimer_.Start(kWatchIntervalMs);
#endif
}

void CQK715_Firmware_ToolDlg::RefreshPortList() {
    if (scanner_) scanner_->Request(kPortSettle);
}

void CQK715_Firmware_ToolDlg::ShowPorts(const PortScan& scan) {
    if (!portList_ || !next_) return;
    // A device list that cannot be read leaves the list and Next as they were.
    if (!scan.ports) return;
    ports_ = *scan.ports;
    portList_->Clear();
    for (const PortEntry& port : ports_) portList_->Append(wxString::FromUTF8(PortChoiceText(port)));
    // The technician's own choice stands while its port is there; otherwise the port they used last, or the
    // adapter the cable most likely hangs on.
    const bool pickedThere =
        std::any_of(ports_.begin(), ports_.end(), [this](const PortEntry& p) { return p.port == picked_; });
    if (!ports_.empty())
        portList_->SetSelection(
            static_cast<int>(PreferredPortIndex(ports_, pickedThere ? picked_ : scan.lastUsed)));
    next_->Enable(!ports_.empty());
#ifdef __WXMSW__
    FitDropDown();
#endif
}

#ifndef __WXMSW__
void CQK715_Firmware_ToolDlg::OnWatchTimer() {
    if (watcher_.Changed()) RefreshPortList();
}

void CQK715_Firmware_ToolDlg::OnContextMenu(wxContextMenuEvent&) {
    wxMenu menu;
    menu.Append(kAboutCommand, Translated(texts::kAboutMenu));
    PopupMenu(&menu);
}
#endif

void CQK715_Firmware_ToolDlg::OnNext() {
    const int selected = portList_ ? portList_->GetSelection() : wxNOT_FOUND;
    if (selected >= 0 && static_cast<std::size_t>(selected) < ports_.size()) {
        const std::string& port = ports_[static_cast<std::size_t>(selected)].port;
        g_selectedPort = platform::Utf16(port);
    }
#ifndef __WXMSW__
    // The port is ours from the option page to the finish page, so a second run (in another window or a
    // terminal) cannot send its keys between two of our steps.
    platform::PortRunLock runLock;
    if (!g_selectedPort.empty()) {
        const std::string devicePath = platform::DevicePathForPort(platform::FileSystemPath(g_selectedPort));
        runLock = platform::AcquirePortRunLock(devicePath);
        const std::string refusal =
            runLock.refused ? runLock.error : platform::FindPortHolders(devicePath).refusal;
        if (!refusal.empty()) {
            wxMessageBox(wxString::FromUTF8(refusal), Translated(texts::kMainTitle), wxOK | wxICON_ERROR,
                         this);
            return;
        }
    }
#endif
    RememberPort(platform::Utf8(g_selectedPort));
    WindowPageRunner runner(this);
    RunWizardSequence(runner);
}

}  // namespace app::gui
