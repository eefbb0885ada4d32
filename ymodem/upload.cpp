#include "ymodem/upload.h"

#include <memory>
#include <mutex>
#include <string>

#include "platform/progress_text.h"
#include "platform/text.h"
#include "session/session.h"

namespace ymodem {
namespace {

// Written by UploadFirmware on the worker before the transfer, read during it.
session::PageLink* g_uploadWindow = nullptr;
std::u16string g_uploadPath;

std::mutex g_failureMutex;
UploadFailure g_lastFailure;

void RecordFailure(int code, const platform::SerialError& port = {}) {
    std::lock_guard lock(g_failureMutex);
    g_lastFailure = {code, port};
}

}  // namespace

int SendFirmwareFile(SerialPort& port) {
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
    const bool wasChecked = !checked.path.empty() && checked.path == g_uploadPath;
    if (wasChecked &&
        (firmware.size == 0 || firmware.size != checked.size || firmware.modified != checked.modified ||
         DigestOf(firmware.file.get()) != checked.sha256)) {
        RecordFailure(ErrImageChanged);
        return 1;
    }
    platform::WriteProgressText("Sending " + platform::ShownPath(g_uploadPath) + "...\n");
    const auto size = static_cast<std::uint32_t>(firmware.size);
    InFile source(firmware.file.get(), size, wasChecked ? checked.sha256 : std::string());
    YModemTx tx(port, g_uploadWindow);
    tx.path_ = g_uploadPath;
    const int r = tx.SendBatch(size, source);
    if (r < 0) {
        RecordFailure(r);
        return 1;
    }
    platform::WriteProgressText("\nSent OK\n");
    return 0;
}

int UploadFirmware(session::PageLink* window, const std::string& portName) {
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
    const int result = SendFirmwareFile(*port);
    if (const UploadFailure failure = LastUploadFailure();
        failure.code <= ErrPortFailed && failure.code >= ErrPortRead)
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
    const std::string checkLine =
        ": check the port, the cable and the tracker's power (12 to 24 V, the ACC wire on the supply's plus)";
    const UploadReceipt receipt = LastUploadReceipt();
    const std::string received =
        std::to_string(receipt.acknowledged) + " of " + std::to_string(receipt.size) + " bytes";
    if (failure.code <= ErrPortFailed && failure.code >= ErrPortRead) {
        if (!failure.port.text.empty()) return failure.port.text;
        return port + ": the port failed during the transfer" + checkLine;
    }
    switch (failure.code) {
        case ErrTimeout:
            return "the tracker's bootloader on " + port + " did not answer in time" + checkLine;
        case ErrRetriesExhausted:
            return "the bootloader on " + port + " refused a block " + std::to_string(kBlockAttempts) +
                   " times" + checkLine;
        case ErrUnexpectedReply:
            return "the bootloader on " + port + " answered out of turn" + checkLine;
        case ErrCancelled:
            return "the tracker's bootloader cancelled the transfer on " + port + " after " + received +
                   "; nothing more was sent, so the tracker waits in its bootloader with the firmware only "
                   "partly written: check that the image is firmware for this tracker";
        case ErrNotReceiver:
            return "the tracker's bootloader on " + port + " stopped receiving after " + received +
                   " (it answered with text, not with the transfer's replies); nothing more was sent, so the "
                   "tracker waits in its bootloader with the firmware only partly written" +
                   checkLine;
        case ErrImageChanged:
            return "the image changed after it was chosen: choose it again (" + image + ")";
        case ErrFileRead:
            return "the firmware file " + image + " changed or could not be read during the transfer";
        case ErrHeaderTooLong:
            return "the path of " + image + " is too long for the transfer's header block: move the file";
        case ErrHeaderUnreadable:
            return HeaderUnreadableCause(image);
        case ErrFileOpen:
            return "cannot open the firmware file " + image;
        case ErrFileTooLarge:
            return image + " is 2 GiB or larger, which cannot be a firmware image";
        default:
            return "the transfer on " + port + " failed (code " + std::to_string(failure.code) + ")";
    }
}

}  // namespace ymodem
