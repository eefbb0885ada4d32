; The Windows installer of qk950-tool. scripts/package-windows builds it with makensis and defines:
;   VERSION      the program's version (1.0.0)
;   STAGE        a folder holding what is installed: qk950-tool.exe, qk950-tool.com (its console companion),
;                qk950-tool.*.mo, README.txt, LICENSES.txt
;   ICON         the program's icon (.ico)
;   OUTFILE      the installer to write
;   PUBLISHER    who ships it, for the uninstall entry
;   URL          its home page for the uninstall entry; empty: the installed README stands for it
;   SIGN         (optional) a command that signs the file it is given in place; the uninstaller and the
;                installer are passed through it as makensis writes them
; A silent install is "setup.exe /S [/LANG=ru|en|zh_CN] [/D=folder]"; a silent uninstall is "Uninstall.exe /S".
; Both end with status 2, changing nothing, while the program is running from the folder.
; A 64-bit installer for the 64-bit program: it runs where the program runs, and under a wine without 32-bit support.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define PRODUCT "QK-950 Firmware Tool"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\qk950-tool"
; The program's own key: "Language" (ru, en, zh_CN) is the language chosen here, which the program speaks
; unless the environment names one; "Installer Language" lets the uninstaller speak it too.
!define PROGRAM_KEY "Software\qk950-tool"

!ifdef SIGN
  !uninstfinalize '${SIGN} "%1"'
  !finalize '${SIGN} "%1"'
!endif

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "See LICENSES.txt"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_LANGDLL_REGISTRY_ROOT HKLM
!define MUI_LANGDLL_REGISTRY_KEY "${PROGRAM_KEY}"
!define MUI_LANGDLL_REGISTRY_VALUENAME "Installer Language"
; No "Run" on the finish page: the installer runs elevated, and a program it started would run as the
; administrator who typed the password, keeping its settings profile in that account, not the technician's.

!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSES.txt"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE AskToCloseRunningCopy
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE un.AskToCloseRunningCopy
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The program speaks Russian by default; its installer offers the same and the languages it has catalogs for.
!insertmacro MUI_LANGUAGE "Russian"
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString RunningCopy ${LANG_RUSSIAN} "${PRODUCT} запущена из $INSTDIR. Закройте её и нажмите «Повтор»."
LangString RunningCopy ${LANG_ENGLISH} "${PRODUCT} is running from $INSTDIR. Close it, then press Retry."
LangString RunningCopy ${LANG_SIMPCHINESE} "${PRODUCT} 正在从 $INSTDIR 运行。请关闭它，然后点击“重试”。"

; A running program's file cannot be opened for writing; finding that out before the first file is replaced
; keeps an installation from stopping half done.
!macro AskToCloseRunningCopy un
  Function ${un}AskToCloseRunningCopy
    retry:
    IfFileExists "$INSTDIR\qk950-tool.exe" 0 free
    ClearErrors
    FileOpen $0 "$INSTDIR\qk950-tool.exe" a
    IfErrors running
    FileClose $0
    free:
    Return
    running:
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(RunningCopy)" /SD IDCANCEL IDRETRY retry
    ; The uninstaller would end with 0 after an abort: a script must see that nothing was done.
    SetErrorLevel 2
    Abort
  FunctionEnd
!macroend
!insertmacro AskToCloseRunningCopy ""
!insertmacro AskToCloseRunningCopy "un."

Function .onInit
  SetRegView 64
  ; "/LANG=ru", "/LANG=en" or "/LANG=zh_CN" chooses without asking (for a silent install).
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/LANG=" $1
  ${If} ${Errors}
    !insertmacro MUI_LANGDLL_DISPLAY
  ${ElseIf} $1 == "ru"
    StrCpy $LANGUAGE ${LANG_RUSSIAN}
  ${ElseIf} $1 == "en"
    StrCpy $LANGUAGE ${LANG_ENGLISH}
  ${ElseIf} $1 == "zh_CN"
    StrCpy $LANGUAGE ${LANG_SIMPCHINESE}
  ${Else}
    MessageBox MB_OK|MB_ICONSTOP "/LANG=$1: ru, en, zh_CN" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd

Function un.onInit
  SetRegView 64
  !insertmacro MUI_UNGETLANGUAGE
FunctionEnd

Section "Program" SecProgram
  SectionIn RO
  ; A silent install skips the pages, and with them the question.
  ${If} ${Silent}
    Call AskToCloseRunningCopy
  ${EndIf}
  SetOutPath "$INSTDIR"
  File "${STAGE}\qk950-tool.exe"
  File "${STAGE}\qk950-tool.com"
  File "${STAGE}\qk950-tool.*.mo"
  File "${STAGE}\README.txt"
  File "${STAGE}\LICENSES.txt"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  ; The Start-menu entry is for every user, as the program is.
  SetShellVarContext all
  CreateDirectory "$SMPROGRAMS\${PRODUCT}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk" "$INSTDIR\qk950-tool.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk" "$INSTDIR\Uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  !if "${URL}" != ""
    WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "${URL}"
  !else
    WriteRegStr HKLM "${UNINSTALL_KEY}" "URLInfoAbout" "$INSTDIR\README.txt"
  !endif
  WriteRegStr HKLM "${UNINSTALL_KEY}" "HelpLink" "$INSTDIR\README.txt"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\qk950-tool.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0

  ${If} $LANGUAGE == ${LANG_ENGLISH}
    StrCpy $0 "en"
  ${ElseIf} $LANGUAGE == ${LANG_SIMPCHINESE}
    StrCpy $0 "zh_CN"
  ${Else}
    StrCpy $0 "ru"
  ${EndIf}
  WriteRegStr HKLM "${PROGRAM_KEY}" "Language" $0
  WriteRegStr HKLM "${PROGRAM_KEY}" "Installer Language" $LANGUAGE
SectionEnd

; Only what the installer put there is removed, file by file: the folder may be one the technician chose and
; shares with other files. The settings profile lives in the user's own folder and stays: it may be the only
; copy of a tracker's settings.
Section "Uninstall"
  ${If} ${Silent}
    Call un.AskToCloseRunningCopy
  ${EndIf}
  Delete "$INSTDIR\qk950-tool.exe"
  Delete "$INSTDIR\qk950-tool.com"
  Delete "$INSTDIR\qk950-tool.*.mo"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSES.txt"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"

  SetShellVarContext all
  Delete "$SMPROGRAMS\${PRODUCT}\${PRODUCT}.lnk"
  Delete "$SMPROGRAMS\${PRODUCT}\Uninstall ${PRODUCT}.lnk"
  RMDir "$SMPROGRAMS\${PRODUCT}"

  ; The runs' shared folder of port locks (C:\ProgramData\qk950-tool): each lock goes with its run, so the
  ; folder is empty unless a run is going on, and then it stays.
  RMDir "$APPDATA\qk950-tool"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${PROGRAM_KEY}"
SectionEnd
