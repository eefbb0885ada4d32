/*
 * Runs one firmware upload on the worker: opens and configures the port, then sends the image
 * chosen earlier, but only if it still matches what CheckImage recorded. UploadFirmware takes a
 * copy of the session's path and window into globals and opens the port. SendFirmwareFile then
 * checks the file and drives YModemTx. Each failure is stored as a code, with the port's error
 * when there is one, and UploadFailureCause later turns it into a sentence naming the port or the
 * image.
 */
#include "ymodem/upload.h"

#include <memory>
#include <mutex>
#include <string>

#include "platform/progress_text.h"
#include "platform/text.h"
#include "platform/words.h"
#include "session/session.h"

namespace ymodem {
namespace {

// Written by UploadFirmware on the worker before the transfer, read during it.
session::PageLink* g_uploadWindow = nullptr;
// A copy, so a change to session::g_firmwarePath during the transfer does not change what is sent.
std::u16string g_uploadPath;

std::mutex g_failureMutex;
// Code 0 means no failure. Guarded by g_failureMutex because the UI reads it through
// LastUploadFailure.
UploadFailure g_lastFailure;

void RecordFailure(int code, const platform::SerialError& port = {}) {
    std::lock_guard lock(g_failureMutex);
    g_lastFailure = {code, port};
}

}  // namespace

int SendFirmwareFile(SerialPort& port) {
    // Reopened here rather than reused from the check, so the size and time are measured again
    // just before sending.
    FirmwareFile firmware = OpenFirmwareFile(g_uploadPath, nullptr);
    if (!firmware.file) {
        RecordFailure(ErrFileOpen);
        return 1;
    }
    if (firmware.size > kMaxFirmwareSize) {
        RecordFailure(ErrFileTooLarge);
        return 1;
    }
    // What goes is what was checked when the image was chosen: a file emptied, cut or rewritten since (a
    // build or a copy still writing it) is refused before the tracker sees its header.
    const CheckedImage checked = LastCheckedImage();
    // An image chosen but never checked under this path is sent without the digest comparisons.
    const bool wasChecked = !checked.path.empty() && checked.path == g_uploadPath;
    // The cheap tests come first. DigestOf reads the whole file only when the size and time still
    // match, and it leaves the stream at its start for InFile.
    if (wasChecked &&
        (firmware.size == 0 || firmware.size != checked.size || firmware.modified != checked.modified ||
         DigestOf(firmware.file.get()) != checked.sha256)) {
        RecordFailure(ErrImageChanged);
        return 1;
    }
    platform::WriteProgressText("Sending " + platform::ShownPath(g_uploadPath) + "...\n");
    const auto size = static_cast<std::uint32_t>(firmware.size);
    // With an empty digest, InFile skips its end-of-file comparison.
    InFile source(firmware.file.get(), size, wasChecked ? checked.sha256 : std::string());
    YModemTx tx(port, g_uploadWindow);
    tx.path_ = g_uploadPath;
    // Any negative code from the transfer is stored as it is. A port code gets its error text
    // added later, in UploadFirmware.
    const int r = tx.SendBatch(size, source);
    if (r < 0) {
        RecordFailure(r);
        return 1;
    }
    platform::WriteProgressText("\nSent OK\n");
    return 0;
}

int UploadFirmware(session::PageLink* window, const std::string& portName) {
    // Clears the previous upload's failure and receipt, so a cause shown later belongs to this
    // attempt.
    RecordFailure(0);
    ForgetUploadReceipt();
    g_uploadWindow = window;
    g_uploadPath = session::g_firmwarePath;
    auto port = std::make_unique<DeviceSerialPort>();
    if (const int r = port->Open(portName); r < 0) {
        RecordFailure(r, port->LastError());
        return 1;
    }
    // A line we could not set would only carry garbage to the bootloader until the 30 s wait ran out.
    if (const int r = port->Configure(kUploadBaud); r < 0) {
        RecordFailure(r, port->LastError());
        port->Close();
        return 1;
    }
    // SendFirmwareFile stores only a code for port failures. Storing it again here with the port's
    // LastError gives the message the system's own text.
    const int result = SendFirmwareFile(*port);
    if (const UploadFailure failure = LastUploadFailure(); IsPortError(failure.code))
        RecordFailure(failure.code, port->LastError());
    port->Close();
    return result == 0 ? 0 : 1;
}

UploadFailure LastUploadFailure() {
    std::lock_guard lock(g_failureMutex);
    return g_lastFailure;
}

std::string UploadFailureCause() {
    const UploadFailure failure = LastUploadFailure();
    const std::string port = platform::ShownPath(session::g_selectedPort);
    const std::string image = platform::ShownPath(session::g_firmwarePath);
    const std::string check = platform::Say(session::kCheckPortCableAndPower);
    const UploadReceipt receipt = LastUploadReceipt();
    const std::string acknowledged = std::to_string(receipt.acknowledged);
    const std::string size = std::to_string(receipt.size);
    using platform::Say;
    if (IsPortError(failure.code)) {
        // The system's text, when present, names the port error more exactly than the general
        // sentence below.
        if (!failure.port.text.empty()) return failure.port.text;
        return Say("%1: сбой порта во время передачи: %2", {port, check});
    }
    switch (failure.code) {
        case ErrTimeout:
            return Say("загрузчик трекера на %1 не ответил вовремя: %2", {port, check});
        case ErrRetriesExhausted:
            return Say("загрузчик на %1 отверг блок %2 раз подряд: %3",
                       {port, std::to_string(kBlockAttempts), check});
        case ErrUnexpectedReply:
            return Say("загрузчик на %1 ответил не в свой черёд: %2", {port, check});
        case ErrCancelled:
            return Say(
                "загрузчик трекера прервал передачу на %1, приняв байт: %2 из %3; больше ничего не "
                "отправлялось, и трекер ждёт в загрузчике с прошивкой, записанной лишь частично: "
                "проверьте, что образ — прошивка для этого трекера",
                {port, acknowledged, size});
        case ErrNotReceiver:
            return Say(
                "загрузчик трекера на %1 перестал принимать, приняв байт: %2 из %3 (он ответил текстом, "
                "а не ответами передачи); больше ничего не отправлялось, и трекер ждёт в загрузчике с "
                "прошивкой, записанной лишь частично: %4",
                {port, acknowledged, size, check});
        case ErrImageChanged:
            return Say("образ изменился после того, как его выбрали: выберите его снова (%1)", {image});
        case ErrFileRead:
            return Say("файл прошивки %1 изменился или не читается во время передачи", {image});
        case ErrHeaderTooLong:
            return Say("путь %1 слишком длинный для заголовочного блока передачи: переместите файл", {image});
        case ErrHeaderUnreadable:
            return HeaderUnreadableCause(image);
        case ErrFileOpen:
            return Say("не удаётся открыть файл прошивки %1", {image});
        case ErrFileTooLarge:
            return Say("%1 — 2 ГиБ или больше, такого образа прошивки не бывает", {image});
        // Codes without a sentence of their own are shown as numbers, so no failure goes
        // unreported.
        default:
            return Say("передача на %1 не удалась (код %2)", {port, std::to_string(failure.code)});
    }
}

}  // namespace ymodem
