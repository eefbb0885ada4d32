#include <wx/filedlg.h>
#include <wx/settings.h>
#include <wx/translation.h>

#include "app/console/progress_line.h"
#include "app/console/run_summary.h"
#include "app/console/silence.h"
#include "app/file_page.h"
#include "app/gui/control_ids.h"
#include "app/gui/window_classes.h"
#include "app/page_texts.h"
#include "app/wizard.h"
#include "device/tries.h"
#include "platform/text.h"
#include "session/session.h"
#include "ymodem/image_kind.h"
#include "ymodem/upload_step.h"
#include "ymodem/ymodem_tx.h"

namespace app::gui {

namespace {

wxString Wide(std::u16string_view text) { return wxString::FromUTF8(platform::Utf8(text)); }
std::u16string FromWx(const wxString& text) { return platform::Utf16(text.utf8_string()); }
// A text in the language catalog's words (the text itself when the catalog has none).
wxString Tr(const wxString& text) { return wxGetTranslation(text); }
std::string TrUtf8(std::string_view text) { return Translated(text).utf8_string(); }

using SteadyClock = std::chrono::steady_clock;
double SecondsSince(SteadyClock::time_point t) {
    return std::chrono::duration<double>(SteadyClock::now() - t).count();
}

// The figures and the clock are redrawn this often: the time moves, the label does not flicker.
constexpr int kClockIntervalMs = 500;
// After this long without news from the worker, the page says what it waits for.
constexpr double kSilenceSeconds = 5;

}  // namespace

void FitLabel(wxDialog& dialog, wxStaticText* label, const wxString& text) {
    if (!label) return;
    const wxRect area = label->GetRect();
    label->SetLabelText(text);
    label->Wrap(area.GetWidth());
    const int needed = label->GetBestSize().GetHeight();
    if (needed <= area.GetHeight()) {
        label->SetSize(area);
        return;
    }
    const int grow = needed - area.GetHeight();
    for (wxWindow* child : dialog.GetChildren()) {
        const wxPoint at = child->GetPosition();
        if (child != label && at.y >= area.GetBottom()) child->Move(at.x, at.y + grow);
    }
    label->SetSize(area.x, area.y, area.GetWidth(), needed);
    const wxSize size = dialog.GetSize();
    dialog.SetSize(size.GetWidth(), size.GetHeight() + grow);
}

namespace {

wxString Joined(const std::vector<std::string>& lines) {
    wxString text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + wxString::FromUTF8(line);
    return text;
}

long BoxStyle(unsigned flags) {
    long style = (flags & session::kBoxButtonsMask) == session::kButtonsOkCancel ? (wxOK | wxCANCEL) : wxOK;
    switch (flags & session::kBoxIconMask) {
        case session::kIconError:
            style |= wxICON_ERROR;
            break;
        case session::kIconWarning:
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

void UseSystemFont(wxWindow* window) {
#ifdef __WXMSW__
    static const wxFont system = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    for (wxWindow* child : window->GetChildren()) {
        if (system.IsOk()) child->SetFont(system);
        UseSystemFont(child);
    }
#else
    (void)window;  // GTK fills a missing face from the desktop's settings
#endif
}

bool AskClose(wxWindow* owner, int pageId) {
    wxMessageDialog box(owner, Tr(wxString::FromUTF8(kCloseQuestion)), Tr(kCloseCaption),
                        wxOK | wxCANCEL | wxCANCEL_DEFAULT | wxICON_EXCLAMATION);
    const std::string_view consequence = texts::StopConsequence(pageId);
    if (!consequence.empty()) box.SetExtendedMessage(Translated(consequence));
    box.SetOKCancelLabels(Translated(texts::kCloseProgram), Translated(texts::kGoOn));
    return box.ShowModal() == wxID_OK;
}

void ConfirmAndExit(wxWindow* owner, int pageId) {
    HandlePageOutcome(session::kCancel,
                      {[owner, pageId] { return AskClose(owner, pageId); }, [] { ExitProcessNow(0); }});
}

PageDialog::PageDialog(wxWindow* parent, const char* layout) {
    wxXmlResource::Get()->LoadDialog(this, parent, layout);
    UseSystemFont(this);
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
    const ymodem::ImageCheck check = ymodem::CheckImage(path);
    if (!check.problem.empty()) {
        wxMessageDialog box(this, wxString::FromUTF8(check.problem), Wide(session::kErrorCaption),
                            wxOK | wxICON_ERROR);
        box.ShowModal();
        return true;
    }
    if (check.notFirmware.empty()) return false;
    // Plainly no firmware: sent only on the technician's word, and No is what Enter gives.
    wxMessageDialog box(this,
                        wxString::FromUTF8(console::Fill(TrUtf8(kNotFirmwareQuestion),
                                                         {platform::ShownPath(path), check.notFirmware})),
                        Wide(session::kErrorCaption), wxYES_NO | wxNO_DEFAULT | wxICON_WARNING);
    return box.ShowModal() != wxID_YES;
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

std::vector<std::string> SummaryLines(const WindowRun& run, console::RunRecord::End end, int page) {
    console::RunRecord record = run.record;
    console::CloseRecord(record, end, page, SecondsSince(run.started));
    return console::SummaryLines(record, TrUtf8);
}

WorkerPage::WorkerPage(wxWindow* parent, const char* layout, int pageId)
    : PageDialog(parent, layout), pageId_(pageId), clock_(this) {
    gauge_ = Control<wxGauge>(ids::worker_page::kProgressBar);
    status_ = Control<wxStaticText>(ids::worker_page::kStatusText);
    progress_.name = TrUtf8(console::PageName(pageId));
    progress_.leftWord = TrUtf8(console::kTimeLeft);
    progress_.bytes = pageId == kUploadPage;
    if (!progress_.bytes) progress_.unit = TrUtf8(console::kUnitLines);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (workerDone_) clock_.Stop();  // the clock stops with the work
        ShowStatus();
    });
    // Cancel is the page's only button, so the toolkit gives it the focus, and a Return meant for another
    // window would start the close question. Here only a click, Space on a Cancel the technician moved to,
    // or Escape does.
    Bind(wxEVT_CHAR_HOOK, [](wxKeyEvent& event) {
        const int key = event.GetKeyCode();
        if (key != WXK_RETURN && key != WXK_NUMPAD_ENTER) event.Skip();
    });
    // Nor does the focus stay on Cancel (where its ring is drawn and Space would press it): a window of no
    // visible size in the corner takes it once the page shows, and the toolkit gives it back to that window
    // after a box. Tab still reaches Cancel. The page owns it, as it owns every child.
    focusSink_ = new wxWindow(this, wxID_ANY, wxPoint(0, 0), wxSize(1, 1), wxBORDER_NONE);
}

void WorkerPage::OnCancelCommand() {
    HandlePageOutcome(session::kCancel,
                      {[this] { return AskClose(this, pageId_); }, [this] { CloseWithSummary(); }});
}

void WorkerPage::SetRun(WindowRun* run) {
    run_ = run;
    // Before an upload the restart page only looks for the tracker, and says so as the terminal does.
    if (run_) progress_.name = TrUtf8(console::PageName(pageId_, !run_->record.uploaded));
}

WorkerPage::~WorkerPage() {
    if (worker_.joinable()) worker_.join();
}

int WorkerPage::ShowModal() {
    PrepareWorkerPage(pageId_);
    if (progress_.bytes) {
        progress_.known = true;
        progress_.total = static_cast<std::int64_t>(ymodem::g_uploadSize);
    }
    opened_ = lastNews_ = SteadyClock::now();
    device::ResetTries();
    ShowStatus();
    clock_.Start(kClockIntervalMs);
    if (PageWorker worker = WorkerForPage(pageId_)) {
        worker_ = std::thread([this, worker] {
            worker(*this);
            workerDone_ = true;
            std::lock_guard lock(mutex_);
            served_.notify_all();
        });
    }
    CallAfter([this] {
        if (focusSink_) focusSink_->SetFocus();
    });
    const int result = PageDialog::ShowModal();
    clock_.Stop();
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

void WorkerPage::ShowStatus() {
    wxString text;
    if (run_ && run_->steps > 0) {
        text = wxString::FromUTF8(
            console::Fill(TrUtf8(texts::kStepOf),
                          {std::to_string(run_->step), std::to_string(run_->steps), progress_.name}));
    }
    if (!failed_) {
        progress_.elapsedSeconds = SecondsSince(opened_);
        text += (text.empty() ? "" : "\n") + wxString::FromUTF8(console::ProgressFigures(progress_));
        const double silent = SecondsSince(lastNews_);
        if (silent >= kSilenceSeconds && !workerDone_) {
            // The same words as the terminal's: what the page waits for, how long, how often it has asked.
            text += "\n" + wxString::FromUTF8(console::SilenceNote(pageId_, silent, device::Tries(), TrUtf8));
        }
    }
    if (status_ && status_->GetLabelText() != text) FitLabel(*this, status_, text);
}

void WorkerPage::CloseWithSummary() {
    if (run_) {
        wxMessageDialog box(this, Joined(SummaryLines(*run_, console::RunRecord::End::Cancelled, pageId_)),
                            Translated(texts::kPageCaption), wxOK | wxICON_INFORMATION);
        box.ShowModal();
    }
    ExitProcessNow(0);
}

void WorkerPage::ShowFailure() {
    std::vector<std::string> lines;
    if (run_) lines = SummaryLines(*run_, console::RunRecord::End::Failed, pageId_);
    wxMessageDialog box(this, Translated(texts::kPageCaption), Translated(texts::kPageCaption),
                        wxYES_NO | wxYES_DEFAULT | wxICON_ERROR);
    // The line that says where the run stopped leads; the rest of the summary is under it.
    for (auto it = lines.begin(); it != lines.end(); ++it) {
        if (it->rfind("  ", 0) == 0 || it == lines.begin()) continue;
        box.SetMessage(wxString::FromUTF8(*it));
        lines.erase(it);
        break;
    }
    box.SetExtendedMessage(Joined(lines));
    box.SetYesNoLabels(Translated(texts::kBackToMain), Translated(texts::kCloseProgram));
    if (box.ShowModal() != wxID_YES) ExitProcessNow(1);
    // The worker may still finish what it was doing; nothing it says now changes the page.
    abandoned_ = true;
    if (run_) run_->stopped = true;
    if (IsModal()) EndModal(wxID_CANCEL);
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
        lastNews_ = SteadyClock::now();
        if (!progress_.bytes) {
            progress_.known = true;
            // The backup's range is a guess made before the listing ends; only the restore knows its count.
            progress_.total = pageId_ == kRestorePage && high >= low ? std::int64_t{high} - low + 1 : 0;
        }
        ShowBar();
        ShowStatus();
    });
}

void WorkerPage::SetProgressPos(std::int32_t pos) {
    OnUiThread([&] {
        pos_ = pos;
        lastNews_ = SteadyClock::now();
        if (progress_.bytes) {
            // The upload's figures come with its chunks, as bytes (UploadProgress).
        } else if (pageId_ == kBackupPage) {
            // The backup moves once per line taken, towards a total nobody knows before the listing ends:
            // the lines are counted and the bar shows that something moves.
            ++progress_.done;
        } else {
            progress_.done = std::int64_t{pos} - low_;
        }
        if (pageId_ == kBackupPage && gauge_) {
            gauge_->Pulse();
        } else {
            ShowBar();
        }
        ShowStatus();
    });
}

void WorkerPage::UploadProgress(std::uint32_t chunk, std::uint64_t done, std::uint64_t total) {
    OnUiThread([&] {
        progress_.done = static_cast<std::int64_t>(done);
        progress_.total = static_cast<std::int64_t>(total);
        ymodem::HandleUploadProgress(*this, chunk);
    });
}

int WorkerPage::ErrorBox(std::u16string_view text, unsigned flags) {
    return ErrorBoxBecause(text, flags, std::string());
}

int WorkerPage::ErrorBoxBecause(std::u16string_view text, unsigned flags, const std::string& cause) {
    int answer = session::kOk;
    OnUiThread([&] {
        if (abandoned_) return;
        failed_ = true;
        clock_.Stop();
        ShowStatus();
        wxMessageDialog box(this, Tr(Wide(text)), Tr(Wide(session::kErrorCaption)), BoxStyle(flags));
        // The box's own text stays as it is; what happened and what to check go under it.
        if (!cause.empty()) box.SetExtendedMessage(wxString::FromUTF8(cause));
        answer = box.ShowModal() == wxID_CANCEL ? session::kCancel : session::kOk;
    });
    return answer;
}

void WorkerPage::EndPage(int outcome) {
    OnUiThread([&] {
        if (abandoned_) return;
        if (outcome == session::kOk) {
            if (IsModal()) EndModal(wxID_OK);
        } else if (outcome == session::kCancel) {
            if (failed_) {
                ShowFailure();
            } else {
                OnCancelCommand();
            }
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

CAboutDlg8::CAboutDlg8(wxWindow* parent, WindowRun* run) : PageDialog(parent, ids::finish_page::kDialog) {
    using namespace ids::finish_page;
    using texts::FinishLine;
    const FinishLine line = texts::FinishLineFor(g_upgradeMode);
    auto* general = Control<wxStaticText>(kGeneralText);
    auto* firmware = Control<wxStaticText>(kFirmwareLoadedText);
    auto* settings = Control<wxStaticText>(kSettingsRestoredText);
    if (general) general->Show(line == FinishLine::General);
    if (firmware) firmware->Show(line == FinishLine::FirmwareOnly);
    if (settings) settings->Show(line == FinishLine::SettingsRestored);
    if (run) {
        FitLabel(*this, Control<wxStaticText>(kSummaryText),
                 Joined(SummaryLines(*run, console::RunRecord::End::Finished, 0)));
    }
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
