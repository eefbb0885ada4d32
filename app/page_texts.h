// The built-in (Russian) texts of the windows and pages, as UTF-8. They are also the message ids of the
// language catalogs in res/, so a text changed here must change in res/*.po and res/*.xrc too (a test
// checks).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace app::texts {

inline constexpr std::string_view kPageCaption = "QK-950 Firmware Tool";
inline constexpr std::string_view kMainTitle = "QK-950 Firmware Upgrade Tool(1003081)";
inline constexpr std::string_view kAboutMenu = "About QK_Firmware_Tool(&A)...";

inline constexpr std::string_view kMainIntro =
    "Загрузка прошивки QK-950.\n\n"
    "Подключите трекер интерфейсным кабелем к ПК. Подайте на трекер питание (12 ~ 24 В). Провод ACC (жёлтый) "
    "должен быть подключён к плюсу источника питания в процессе загрузки прошивки.\n\n"
    "Внимание!!! Перед обновлением прошивки обязательно сохраните настройки трекера программой "
    "\"QK-950 ConfigTool\".\n\n"
    "Выберите COM-порт и кликните \"Дальше\".";
inline constexpr std::string_view kPortLabel = "COM порт:";
inline constexpr std::string_view kNext = "Дальше";
inline constexpr std::string_view kCancel = "Отмена";

inline constexpr std::string_view kChooseOption = "Выберите опцию:";
inline constexpr std::string_view kOptionKeepSettings = "Загрузка прошивки с сохранением настроек.";
inline constexpr std::string_view kOptionFirmwareOnly =
    "Загрузка прошивки. Настройки трекера могут измениться.";
inline constexpr std::string_view kOptionRestoreSettings = "Восстановить настройки без обновления прошивки.";

inline constexpr std::string_view kConnect = "Подключите трекер к ПК.";
inline constexpr std::string_view kConnectNext = "Далее";
inline constexpr std::string_view kDeviceLabel = "Device:";
inline constexpr std::string_view kHiddenOk = "??";

inline constexpr std::string_view kChooseFile = "Выберите файл прошивки:";
inline constexpr std::string_view kBrowse = "Обзор...";

inline constexpr std::string_view kBackup = "Сохранение настроек ...";
inline constexpr std::string_view kBootloader =
    "Поиск подключённого COM-порта.\n\nНе отключайте трекер в процессе загрузки данных.";
inline constexpr std::string_view kUpload = "Загрузка прошивки...";
inline constexpr std::string_view kRestart =
    "Поиск подключённого устройства.\n\nНе отключайте трекер в процессе загрузки данных.\n";
inline constexpr std::string_view kRestore = "Восстановление настроек...";

inline constexpr std::string_view kFirmwareLoaded = "Прошивка загружена успешно!";
inline constexpr std::string_view kSettingsRestored = "Настройки восстановлены успешно!";
inline constexpr std::string_view kExit = "Выход";

// The close question's buttons: going on is the default, so a stray Return never ends a run.
inline constexpr std::string_view kGoOn = "Продолжить";
inline constexpr std::string_view kCloseProgram = "Закрыть программу";
// A working page's place in the run, and what it says while nothing comes back from the tracker.
inline constexpr std::string_view kStepOf = "Шаг %1 из %2: %3";
inline constexpr std::string_view kNoAnswerYet =
    "Ответа пока нет (%1). Проверьте питание трекера (12 ~ 24 В), провод ACC, кабель и COM-порт.";
// After a failure: the way back to the main window, to start again.
inline constexpr std::string_view kBackToMain = "В главное окно";
// What closing leaves on a working page, said under the close question (empty where nothing is at stake).
std::string_view StopConsequence(int pageId);

// The text a page shows when it opens (the finish page's depends on the mode: FinishText).
std::string_view PageText(int pageId);

// The finish page's line: "settings restored" in mode 2 and "firmware loaded" otherwise, which mode 1 shows
// from a control of its own and every other mode from the page's general one.
enum class FinishLine { General, FirmwareOnly, SettingsRestored };
FinishLine FinishLineFor(std::int32_t mode);
std::string_view FinishText(std::int32_t mode);

// Every text above that a language catalog may replace.
std::vector<std::string_view> TranslatableTexts();

}  // namespace app::texts
