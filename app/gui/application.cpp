#include <unistd.h>
#include <wx/debug.h>
#include <wx/log.h>
#include <wx/translation.h>
#include <wx/xrc/xmlres.h>

#include <cstdlib>
#include <iostream>

#include "app/console/console.h"
#include "app/gui/gui.h"
#include "app/gui/window_classes.h"
#include "app/language.h"
#include "app/translation.h"
#include "platform/progress_text.h"

void InitXmlResource();  // from the compiled layouts

namespace app::gui {

namespace {

constexpr const char* kCatalogDomain = "qk950-tool";
// The catalog is chosen by our own rules (app/language.h), not by wx's idea of the system's language, so
// every language it may hold is served under one made-up name.
constexpr const char* kCatalogLanguage = "qk";

std::string g_languageOption;

// Whether the main window was made: a toolkit check that fails before it means the windows cannot open.
bool g_windowsUp = false;

constexpr std::string_view kNoDisplay =
    "окна не открылись (нет пригодного дисплея). Без него запустите обновление в терминале:";

void SayTheWindowsCannotStart() {
    std::cerr << "qk950-tool: " << console::ForTerminal(console::TranslateText(kNoDisplay))
              << "\n  qk950-tool --port PORT --mode MODE [--firmware FILE]\n";
}

// A failed toolkit check is written to the terminal, never a debugger trap: where no debugger runs (every
// technician's PC) the trap ends the program as an unhandled exception without a word. One that fails while
// the windows are being made means they cannot open, and that is said as where there is no display at all.
void ReportToolkitCheck(const wxString& file, int line, const wxString& function, const wxString& condition,
                        const wxString& message) {
    std::cerr << "qk950-tool: toolkit check failed: " << file.utf8_string() << ":" << line << " in "
              << function.utf8_string() << ": " << condition.utf8_string() << " " << message.utf8_string()
              << "\n";
    if (g_windowsUp) return;
    SayTheWindowsCannotStart();
    std::cerr.flush();
    std::_Exit(1);
}

// Serves the catalog from bytes we read ourselves, so the toolkit never opens the path (a FIFO there would
// block the start).
class SingleFileLoader final : public wxTranslationsLoader {
public:
    explicit SingleFileLoader(std::string bytes) : bytes_(std::move(bytes)) {}
    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString&) override {
        return wxMsgCatalog::CreateFromData(wxScopedCharBuffer::CreateNonOwned(bytes_.data(), bytes_.size()),
                                            domain);
    }
    wxArrayString GetAvailableTranslations(const wxString&) const override {
        wxArrayString langs;
        langs.Add(kCatalogLanguage);
        return langs;
    }

private:
    std::string bytes_;
};

void InstallLanguage() {
    const LanguageChoice choice = ChooseLanguageForThisProcess(g_languageOption);
    if (!choice.ok) {
        std::cerr << "qk950-tool: " << choice.error << "; using the built-in texts\n";
        return;
    }
    if (choice.catalog.empty()) return;
    std::string bytes, error;
    if (!ReadLanguageFile(choice.catalog, &bytes, &error)) {
        std::cerr << "qk950-tool: " << error << "; using the built-in texts\n";
        return;
    }
    auto translations = std::make_unique<wxTranslations>();
    translations->SetLoader(new SingleFileLoader(std::move(bytes)));  // wx takes ownership
    translations->SetLanguage(kCatalogLanguage);
    if (!translations->AddCatalog(kCatalogDomain)) {
        std::cerr << "qk950-tool: " << choice.catalog
                  << " is not a language catalog; using the built-in texts\n";
        return;
    }
    wxTranslations::Set(translations.release());  // wx takes ownership
}

}  // namespace

bool CQK715_Firmware_ToolApp::OnInit() {
    // wxApp::OnInit would parse the command line, which is ours (see main).
    InstallLanguage();
    wxXmlResource::Get()->InitAllHandlers();
    InitXmlResource();
    return true;
}

int CQK715_Firmware_ToolApp::OnRun() {
    {
        CQK715_Firmware_ToolDlg window;
        SetTopWindow(&window);
        g_windowsUp = true;
        window.ShowModal();
        SetTopWindow(nullptr);
    }
    return 0;
}

int RunWindows(int argc, char** argv, const std::string& language) {
    g_languageOption = language;
    // The transfer's per-KiB text is for the terminal wizard; the windows show their own bar.
    platform::SetProgressTextSink([](std::string_view) {});
#ifdef __WXMSW__
    if (!TakeWindowsInstance()) return 0;
#endif
    // When the toolkit cannot reach a display, its complaint must reach the terminal: a box about a missing
    // display cannot be shown, and the toolkit aborts the process trying.
    wxLog::SetActiveTarget(new wxLogStderr);  // wx deletes the active target at exit
    wxSetAssertHandler(ReportToolkitCheck);
    wxApp::SetInstance(new CQK715_Firmware_ToolApp);  // wx owns the application object
    // Our options are not for the toolkit.
    int wxArgc = argc > 0 ? 1 : 0;
    const int result = wxEntry(wxArgc, argv);
    if (result != 0) {
        SayTheWindowsCannotStart();
        return 1;
    }
    return 0;
}

}  // namespace app::gui
