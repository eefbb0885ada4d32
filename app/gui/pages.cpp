#include <wx/filedlg.h>
#include <wx/translation.h>

#include "app/file_page.h"
#include "app/gui/control_ids.h"
#include "app/gui/windows.h"
#include "app/page_texts.h"
#include "app/wizard.h"
#include "platform/text.h"
#include "session/session.h"
#include "ymodem/upload_step.h"
#include "ymodem/ymodem_tx.h"

namespace app::gui {

namespace {

wxString Wide(std::u16string_view text) { return wxString::FromUTF8(platform::Utf8(text)); }
std::u16string FromWx(const wxString& text) { return platform::Utf16(text.utf8_string()); }
// A text in the language catalog's words (the text itself when the catalog has none).
wxString Tr(const wxString& text) { return wxGetTranslation(text); }

long BoxStyle(unsigned flags) {
    long style = (flags & session::kBoxButtonsMask) == session::MB_OKCANCEL ? (wxOK | wxCANCEL) : wxOK;
    switch (flags & session::kBoxIconMask) {
        case session::MB_ICONHAND:
            style |= wxICON_ERROR;
            break;
        case session::MB_ICONEXCLAMATION:
            style |= wxICON_WARNING;
            break;
        default:
            break;
    }
    return style;
}

// The chosen file as the system names it. On Linux that is the file system's own bytes, not a text rendering
// of them: a name the locale cannot spell still opens. On Windows it is UTF-16 already.
std::u16string PathFromDialog(const wxString& path) {
#ifdef __WXMSW__
    const std::wstring wide = path.ToStdWstring();
    return std::u16string(wide.begin(), wide.end());
#else
    return platform::WidePath(std::string(path.fn_str()));
#endif
}

}  // namespace

void ConfirmAndExit(wxWindow* owner) {
    HandlePageOutcome(session::IDCANCEL, {[owner] {
                                              wxMessageDialog box(owner, Tr(kCloseQuestion),
                                                                  Tr(kCloseCaption),
                                                                  wxOK | wxCANCEL | wxICON_EXCLAMATION);
                                              return box.ShowModal() == wxID_OK;
                                          },
                                          [] { ExitProcessNow(0); }});
}

PageDialog::PageDialog(wxWindow* parent, const char* layout) {
    wxXmlResource::Get()->LoadDialog(this, parent, layout);
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnCancelCommand(); }, wxID_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, &PageDialog::OnClose, this);
}

void PageDialog::OnCancelCommand() { ConfirmAndExit(this); }

void PageDialog::OnClose(wxCloseEvent& event) {
    // The close box is the Cancel command, as Escape is.
    if (event.CanVeto()) event.Veto();
    OnCancelCommand();
}

CAboutDlg0::CAboutDlg0(wxWindow* parent) : PageDialog(parent, ids::option_page::kDialog) {
    using namespace ids::option_page;
    // Every run starts on the first option, whatever the previous run chose.
    if (auto* first = Control<wxRadioButton>(kKeepSettingsRadio)) first->SetValue(true);
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            auto checked = [this](const char* name) {
                auto* radio = Control<wxRadioButton>(name);
                return radio && radio->GetValue();
            };
            g_upgradeMode = ModeFromRadios(checked(kKeepSettingsRadio), checked(kFirmwareOnlyRadio),
                                           checked(kRestoreSettingsRadio), g_upgradeMode);
            EndModal(wxID_OK);
        },
        wxID_OK);
}

CAboutDlg1::CAboutDlg1(wxWindow* parent) : PageDialog(parent, ids::connect_page::kDialog) {}

CAboutDlg2::CAboutDlg2(wxWindow* parent) : PageDialog(parent, ids::file_page::kDialog) {
    Bind(
        wxEVT_BUTTON, [this](wxCommandEvent&) { OnBrowse(); },
        wxXmlResource::GetXRCID(ids::file_page::kBrowseButton));
    // The file may have changed since it was chosen; what the sender would refuse is refused here, before
    // the next page touches the tracker.
    Bind(
        wxEVT_BUTTON,
        [this](wxCommandEvent&) {
            if (RefuseFirmware(g_firmwarePath)) return;
            EndModal(wxID_OK);
        },
        wxID_OK);
}

bool CAboutDlg2::RefuseFirmware(std::u16string_view path) {
    const std::string problem = ymodem::FirmwareImageProblem(path);
    if (problem.empty()) return false;
    wxMessageDialog box(this, wxString::FromUTF8(problem), Wide(session::kErrorCaption), wxOK | wxICON_ERROR);
    box.ShowModal();
    return true;
}

void CAboutDlg2::OnBrowse() {
    auto* edit = Control<wxTextCtrl>(ids::file_page::kPathEdit);
    auto* next = FindWindow(wxID_OK);
    FilePageState state{edit ? FromWx(edit->GetValue()) : std::u16string(), next && next->IsEnabled()};
    wxFileDialog dialog(this, Tr(kFirmwareDialogTitle), wxEmptyString, wxEmptyString,
                        Tr(kFirmwareDialogFilter), wxFD_OPEN);
    std::optional<std::u16string> chosen;
    if (dialog.ShowModal() == wxID_OK) chosen = PathFromDialog(dialog.GetPath());
    if (chosen && RefuseFirmware(*chosen)) chosen.reset();
    ApplyBrowseResult(chosen, state, g_firmwarePath);
    if (edit) edit->ChangeValue(Wide(state.editText));
    if (next) next->Enable(state.nextEnabled);
}

WorkerPage::WorkerPage(wxWindow* parent, const char* layout, int pageId)
    : PageDialog(parent, layout), pageId_(pageId) {
    gauge_ = Control<wxGauge>(ids::worker_page::kProgressBar);
}

WorkerPage::~WorkerPage() {
    if (worker_.joinable()) worker_.join();
}

int WorkerPage::ShowModal() {
    PrepareWorkerPage(pageId_);
    if (PageWorker worker = WorkerForPage(pageId_)) {
        worker_ = std::thread([this, worker] {
            worker(*this);
            workerDone_ = true;
            std::lock_guard lock(mutex_);
            served_.notify_all();
        });
    }
    const int result = PageDialog::ShowModal();
    // A worker that ended its page returns at once; until it has, its calls are still served here.
    while (worker_.joinable() && !workerDone_) {
        ServeCalls();
        std::unique_lock lock(mutex_);
        served_.wait_for(lock, std::chrono::milliseconds(5),
                         [this] { return workerDone_ || !calls_.empty(); });
    }
    if (worker_.joinable()) worker_.join();
    return result;
}

void WorkerPage::OnUiThread(const std::function<void()>& run) {
    if (wxThread::IsMain()) {
        run();
        return;
    }
    Call call{&run};
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(&call);
    }
    CallAfter([this] { ServeCalls(); });
    std::unique_lock lock(mutex_);
    served_.wait(lock, [&call] { return call.done; });
}

void WorkerPage::ServeCalls() {
    for (;;) {
        Call* call = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (calls_.empty()) return;
            call = calls_.front();
            calls_.pop_front();
        }
        (*call->run)();
        std::lock_guard lock(mutex_);
        call->done = true;
        served_.notify_all();
    }
}

void WorkerPage::ShowBar() {
    if (!gauge_) return;
    // The bar control shows a position outside its range at the nearer end.
    const std::int64_t span = std::max<std::int64_t>(1, std::int64_t{high_} - low_);
    const std::int64_t value = std::clamp<std::int64_t>(std::int64_t{pos_} - low_, 0, span);
    gauge_->SetRange(static_cast<int>(std::min<std::int64_t>(span, INT32_MAX)));
    gauge_->SetValue(static_cast<int>(std::min<std::int64_t>(value, INT32_MAX)));
}

void WorkerPage::SetProgressRange(std::int32_t low, std::int32_t high) {
    OnUiThread([&] {
        low_ = low;
        high_ = high;
        ShowBar();
    });
}

void WorkerPage::SetProgressPos(std::int32_t pos) {
    OnUiThread([&] {
        pos_ = pos;
        ShowBar();
    });
}

void WorkerPage::UploadProgress(std::uint32_t wParam, std::uint32_t) {
    OnUiThread([&] { ymodem::HandleUploadProgress(*this, wParam); });
}

int WorkerPage::ErrorBox(std::u16string_view text, unsigned flags) {
    int answer = session::IDOK;
    OnUiThread([&] {
        wxMessageDialog box(this, Tr(Wide(text)), Tr(Wide(session::kErrorCaption)), BoxStyle(flags));
        answer = box.ShowModal() == wxID_CANCEL ? session::IDCANCEL : session::IDOK;
    });
    return answer;
}

void WorkerPage::EndPage(int outcome) {
    OnUiThread([&] {
        if (outcome == session::IDOK) {
            if (IsModal()) EndModal(wxID_OK);
        } else if (outcome == session::IDCANCEL) {
            ConfirmAndExit(this);
        }
    });
}

CAboutDlg3::CAboutDlg3(wxWindow* parent) : WorkerPage(parent, ids::worker_page::kBackupDialog, kBackupPage) {}
CAboutDlg4::CAboutDlg4(wxWindow* parent)
    : WorkerPage(parent, ids::worker_page::kBootloaderDialog, kBootloaderPage) {}
CAboutDlg5::CAboutDlg5(wxWindow* parent) : WorkerPage(parent, ids::worker_page::kUploadDialog, kUploadPage) {}
CAboutDlg6::CAboutDlg6(wxWindow* parent)
    : WorkerPage(parent, ids::worker_page::kRestartDialog, kRestartPage) {}
CAboutDlg7::CAboutDlg7(wxWindow* parent)
    : WorkerPage(parent, ids::worker_page::kRestoreDialog, kRestorePage) {}

CAboutDlg8::CAboutDlg8(wxWindow* parent) : PageDialog(parent, ids::finish_page::kDialog) {
    using namespace ids::finish_page;
    using texts::FinishLine;
    const FinishLine line = texts::FinishLineFor(g_upgradeMode);
    auto* general = Control<wxStaticText>(kGeneralText);
    auto* firmware = Control<wxStaticText>(kFirmwareLoadedText);
    auto* settings = Control<wxStaticText>(kSettingsRestoredText);
    if (general) general->Show(line == FinishLine::General);
    if (firmware) firmware->Show(line == FinishLine::FirmwareOnly);
    if (settings) settings->Show(line == FinishLine::SettingsRestored);
    Bind(
        wxEVT_BUTTON, [](wxCommandEvent&) { ExitProcessNow(0); }, wxID_OK);
    // The toolkit sends Escape to the only button when there is no Cancel, which here would end the program;
    // Escape does what the close box does instead.
    Bind(wxEVT_CHAR_HOOK, [this](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE) {
            OnCancelCommand();
        } else {
            event.Skip();
        }
    });
}

// Escape and the close box end the finish page normally: the main window comes back for another run.
void CAboutDlg8::OnCancelCommand() {
    if (IsModal()) EndModal(wxID_CANCEL);
}

}  // namespace app::gui
