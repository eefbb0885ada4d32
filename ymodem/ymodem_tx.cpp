#include "ymodem/ymodem_tx.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/progress_text.h"
#include "platform/text.h"
#include "session/session.h"

namespace ymodem {
namespace {

constexpr std::uint8_t SOH = 0x01;
constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t EOT = 0x04;
constexpr std::uint8_t ACK = 0x06;
constexpr std::uint8_t NAK = 0x15;
constexpr std::uint8_t CAN = 0x18;
constexpr std::uint8_t kCrcStart = 'C';
constexpr std::uint8_t kStreamStart = 'G';
constexpr std::uint8_t kFill = 0x1A;

constexpr int kBlock1K = 1024;
constexpr int kBlock128 = 128;
constexpr int kAttempts = 10;
// The header's data field may use positions 0 to 1022; reaching 1023 means it did not fit.
constexpr int kHeaderLimit = 1023;
// Stands in the header's path for a character whose low byte is 0.
constexpr char16_t kNoLowByte = u'_';

constexpr std::uint32_t kStartWaitMs = 30000;
constexpr std::uint32_t kStartPollMs = 10;
constexpr std::uint32_t kReplyMs = 3000;
constexpr std::uint32_t kRestartCharMs = 11000;
constexpr std::uint32_t kWriteProgressMs = 1000;
constexpr std::uint32_t kDiscardMs = 30;
constexpr std::uint32_t kMidWriteReadMs = 10;
constexpr std::uint32_t kQuietMs = 500;

constexpr std::uint16_t kCrcPolynomial = 0x1021;

// Written by UploadFirmware on the worker before the transfer, read during it.
session::PageLink* g_uploadWindow = nullptr;
std::u16string g_uploadPath;

std::mutex g_failureMutex;
UploadFailure g_lastFailure;
UploadReceipt g_receipt;

// Written by FirmwareImageProblem (the UI thread), read by the upload's worker.
std::mutex g_checkedMutex;
CheckedImage g_checked;

// The SHA-256 of the whole stream, read from its start, which is where the position is left; empty when it
// cannot be read.
std::string DigestOf(std::FILE* file) {
    if (::fseeko(file, 0, SEEK_SET) != 0) return {};
    platform::Sha256 digest;
    std::vector<std::uint8_t> buffer(std::size_t{64} * 1024);
    for (std::size_t n = 0; (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0;)
        digest.Add(buffer.data(), n);
    if (std::ferror(file) != 0 || ::fseeko(file, 0, SEEK_SET) != 0) return {};
    return digest.Hex();
}

// A step of a block's send that failed: its code goes to *failure.
template <typename Outcome>
Outcome Failed(int code, int* failure) {
    *failure = code;
    return Outcome::Failed;
}

std::string HeaderUnreadable(const std::string& shown) {
    return "the path of " + shown +
           " holds a character the transfer's header block cannot carry, so the tracker would not learn the "
           "image's size: rename the file or its folder";
}

void RecordFailure(int code, const platform::SerialError& port = {}) {
    std::lock_guard lock(g_failureMutex);
    g_lastFailure = {code, port};
}

template <typename Change>
void ChangeReceipt(Change change) {
    std::lock_guard lock(g_failureMutex);
    change(g_receipt);
}

}  // namespace

std::uint16_t Crc16(const std::uint8_t* data, std::size_t count) {
    std::uint32_t reg = 0;
    auto shiftIn = [&reg](std::uint8_t byte) {
        for (int bit = 7; bit >= 0; --bit) {
            reg = (reg << 1) | ((byte >> bit) & 1u);
            if ((reg & 0x10000u) != 0) reg ^= kCrcPolynomial;
            reg &= 0xFFFFu;
        }
    };
    for (std::size_t i = 0; i < count; ++i) shiftIn(data[i]);
    shiftIn(0);
    shiftIn(0);
    return static_cast<std::uint16_t>(reg);
}

int YModemTx::ReadByte(std::uint32_t budgetMs) {
    std::uint8_t byte = 0;
    const int n = port_.Read(&byte, 1, budgetMs);
    if (n < 0) return n;
    if (n == 0) return ErrTimeout;
    return byte;
}

int YModemTx::Discard(std::uint32_t budgetMs) {
    std::uint8_t byte = 0;
    // A port error ends the discard; the write or read that follows reports it. Until the first frame went
    // out, what comes is the bootloader's text around its start character, not yet a receiver's answer.
    while (port_.Read(&byte, 1, budgetMs) > 0) {
        if (!frameWritten_) continue;
        if (const int r = Heard(byte); r < 0) return r;
    }
    return 0;
}

int YModemTx::Heard(int c) {
    if (c == CAN) return cancelCount_++ != 0 ? ErrCancelled : 0;
    cancelCount_ = 0;
    // Text where a reply belongs: the receiver has gone (its bootloader's menu speaks now), and a block
    // written into a menu presses its keys.
    const bool receivers = c == ACK || c == NAK || c == kCrcStart || c == kStreamStart;
    return receivers ? 0 : ErrNotReceiver;
}

void YModemTx::Acknowledged(std::uint32_t bytes) {
    acknowledged_ = bytes;
    ChangeReceipt([&](UploadReceipt& r) {
        r.size = fileSize_;
        r.acknowledged = bytes;
    });
}

int YModemTx::WaitForReceiver() {
    // Bootloader text already waiting is not looked at.
    std::uint8_t byte = 0;
    while (port_.Read(&byte, 1, 0) > 0) {
    }
    cancelCount_ = 0;
    frameWritten_ = false;
    std::uint32_t budget = kStartWaitMs;
    for (;;) {
        const int c = ReadByte(kStartPollMs);
        if (c == kStreamStart || c == kCrcStart || c == NAK) {
            useCrc_ = c != NAK;
            waitForAck_ = c != kStreamStart;
            startChar_ = c;
            return 0;
        }
        if (c < 0 && c != ErrTimeout) return c;
        // Noise costs the budget as much as silence, so chatter cannot keep the wait alive.
        if (budget < kStartPollMs) return ErrTimeout;
        budget -= kStartPollMs;
    }
}

int YModemTx::BuildFrame(const std::uint8_t* data, int length, Frame& frame) const {
    const int blockSize = use1K_ && length >= kBlock1K ? kBlock1K : kBlock128;
    const int dataBytes = std::min(length, blockSize);
    if (dataBytes <= 0) {
        frame.bytes[0] = EOT;
        frame.length = 1;
        return 0;
    }
    frame.bytes[0] = blockSize == kBlock1K ? STX : SOH;
    frame.bytes[1] = static_cast<std::uint8_t>(blockNumber_ & 0xFF);
    frame.bytes[2] = static_cast<std::uint8_t>(0xFF - frame.bytes[1]);
    std::uint8_t* field = frame.bytes.data() + 3;
    std::memcpy(field, data, static_cast<std::size_t>(dataBytes));
    std::memset(field + dataBytes, kFill, static_cast<std::size_t>(blockSize - dataBytes));
    auto end = static_cast<std::size_t>(3) + static_cast<std::size_t>(blockSize);
    if (useCrc_) {
        const std::uint16_t crc = Crc16(field, static_cast<std::size_t>(blockSize));
        frame.bytes[end++] = static_cast<std::uint8_t>(crc >> 8);
        frame.bytes[end++] = static_cast<std::uint8_t>(crc & 0xFF);
    } else {
        std::uint8_t sum = 0;
        for (int i = 0; i < blockSize; ++i) sum = static_cast<std::uint8_t>(sum + field[i]);
        frame.bytes[end++] = sum;
    }
    frame.length = static_cast<int>(end);
    return dataBytes;
}

YModemTx::WriteOutcome YModemTx::WriteFrame(const Frame& frame, int* failure) {
    int sent = 0;
    for (;;) {
        const int w = port_.Write(frame.bytes.data() + sent, frame.length - sent, kWriteProgressMs);
        if (w <= 0) return Failed<WriteOutcome>(w < 0 ? w : ErrTimeout, failure);
        frameWritten_ = true;
        sent += w;
        if (sent == frame.length) return WriteOutcome::Written;
        // Part of the frame is still unsent: a receiver that gives up or objects is heard now.
        const int c = ReadByte(kMidWriteReadMs);
        if (c == ErrTimeout) continue;
        if (c < 0) return Failed<WriteOutcome>(c, failure);
        if (const int r = Heard(c); r < 0) return Failed<WriteOutcome>(r, failure);
        if (c != ACK) return WriteOutcome::Objected;
    }
}

YModemTx::ReplyOutcome YModemTx::AwaitReply(bool replyExpected, int* failure) {
    if (!replyExpected) {
        // The batch's end block is the last thing a streaming receiver takes: it answers nothing, and its
        // bootloader's menu, which may already be arriving when we look, is no refusal.
        if (batchEnding_) return ReplyOutcome::Accepted;
        // Streaming: look, but do not wait; only a second CAN in a row stops us.
        std::uint8_t byte = 0;
        const int r = port_.Read(&byte, 1, 0);
        if (r < 0) return Failed<ReplyOutcome>(r, failure);
        // The header's answer may already be here when we look (a receiver on a fast line, or a sender
        // that was slow to look): it is the start character the data waits for, not noise to drop.
        if (r > 0 && byte == startChar_ && blockNumber_ == 0) startCharHeld_ = true;
        if (r > 0) {
            if (const int e = Heard(byte); e < 0) return Failed<ReplyOutcome>(e, failure);
        }
        return ReplyOutcome::Accepted;
    }
    const int c = ReadByte(kReplyMs);
    if (c < 0) return Failed<ReplyOutcome>(c, failure);
    if (const int r = Heard(c); r < 0) return Failed<ReplyOutcome>(r, failure);
    if (c == ACK) return ReplyOutcome::Accepted;
    if (c == kCrcStart && !useCrc_) {
        useCrc_ = true;
        return ReplyOutcome::CrcRequested;
    }
    return ReplyOutcome::Resend;
}

int YModemTx::SendBlock(const std::uint8_t* data, int length) {
    Frame frame;
    int dataBytes = BuildFrame(data, length, frame);
    // EOT waits for its reply in every mode.
    const bool replyExpected = waitForAck_ || dataBytes == 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (const int r = Discard(kDiscardMs); r < 0) return r;
        int failure = 0;
        const WriteOutcome written = WriteFrame(frame, &failure);
        if (written == WriteOutcome::Failed) return failure;
        if (written == WriteOutcome::Written) {
            const ReplyOutcome reply = AwaitReply(replyExpected, &failure);
            if (reply == ReplyOutcome::Failed) return failure;
            if (reply == ReplyOutcome::Accepted) {
                ++blockNumber_;
                return dataBytes;
            }
            if (reply == ReplyOutcome::CrcRequested) {
                // Rebuilt with a CRC and sent again at once.
                dataBytes = BuildFrame(data, length, frame);
                continue;
            }
        }
        // Let the receiver fall silent before the whole frame goes again.
        if (const int r = Discard(kQuietMs); r < 0) return r;
    }
    return ErrRetriesExhausted;
}

int YModemTx::SendStream(InStream& source) {
    blockNumber_ = 1;
    std::uint32_t chunks = 0;
    std::uint64_t sent = 0;
    std::array<std::uint8_t, kBlock1K> chunk{};
    for (;;) {
        const int got = source.Read(chunk.data(), kBlock1K);
        if (got < 0) return got == ErrImageChanged ? got : ErrFileRead;
        int offset = 0;
        do {
            const int s = SendBlock(chunk.data() + offset, got - offset);
            if (s < 0) return s;
            offset += s;
            // In streaming mode only EOT is answered.
            if (waitForAck_ || s == 0)
                Acknowledged(s == 0 ? fileSize_ : acknowledged_ + static_cast<std::uint32_t>(s));
        } while (offset < got);
        ++chunks;
        sent += static_cast<std::uint64_t>(got);
        if (window_ != nullptr) window_->UploadProgress(chunks, sent, fileSize_);
        if (got == 0) return 0;
    }
}

int YModemTx::BuildHeader(std::uint32_t fileSize, std::uint8_t* buffer, std::u16string_view path) {
    std::memset(buffer, 0, kHeaderSize);
    int pos = 0;
    for (std::size_t i = 0; pos < kHeaderLimit; ++i) {
        const char16_t unit = i < path.size() ? path[i] : u'\0';
        char16_t out = unit;
        if (unit >= u'A' && unit <= u'Z') out = static_cast<char16_t>(unit - u'A' + u'a');
        if (unit == u'\\') out = u'/';
        // A character whose low byte is 0 (最 U+6700, 开 U+5F00, 一 U+4E00...) would end the name there and
        // leave the size in the name's place.
        if (unit != u'\0' && (out & 0xFF) == 0) out = kNoLowByte;
        buffer[pos++] = static_cast<std::uint8_t>(out & 0xFF);
        if (unit == u'\0') break;
    }
    if (pos < kHeaderLimit) {
        char digits[16];
        const int count = std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(fileSize));
        for (int i = 0; i < count && pos < kHeaderLimit; ++i)
            buffer[pos++] = static_cast<std::uint8_t>(digits[i]);
    }
    if (pos >= kHeaderLimit) return ErrHeaderTooLong;
    const std::optional<std::uint32_t> announced = HeaderSize(buffer);
    return announced && *announced == fileSize ? 0 : ErrHeaderUnreadable;
}

std::optional<std::uint32_t> YModemTx::HeaderSize(const std::uint8_t* buffer) {
    const std::uint8_t* end = buffer + kHeaderSize;
    const std::uint8_t* digit = std::find(buffer, end, std::uint8_t{0});
    if (digit == end) return std::nullopt;
    ++digit;
    std::uint64_t size = 0;
    int count = 0;
    for (; digit < end && *digit >= '0' && *digit <= '9' && count <= 10; ++digit, ++count)
        size = size * 10 + static_cast<std::uint64_t>(*digit - '0');
    // Digits, then the zero fill: anything else is not a size a receiver would take.
    if (count == 0 || count > 10 || size > 0xFFFF'FFFFu || (digit < end && *digit != 0)) return std::nullopt;
    return static_cast<std::uint32_t>(size);
}

int YModemTx::SendBatch(std::uint32_t fileSize, InStream& source) {
    use1K_ = true;
    fileSize_ = fileSize;
    acknowledged_ = 0;
    ChangeReceipt([&](UploadReceipt& r) { r = UploadReceipt{fileSize, 0, false}; });
    std::array<std::uint8_t, kHeaderSize> block{};
    if (const int r = BuildHeader(fileSize, block.data(), path_); r < 0) return r;

    if (const int r = WaitForReceiver(); r < 0) return r;
    blockNumber_ = 0;
    startCharHeld_ = false;
    if (const int r = SendBlock(block.data(), kHeaderSize); r < 0) return r;
    auto expectStartChar = [this] {
        if (std::exchange(startCharHeld_, false)) return 0;
        const int c = ReadByte(kRestartCharMs);
        if (c < 0) return c;
        return c == startChar_ ? 0 : ErrUnexpectedReply;
    };
    if (const int r = expectStartChar(); r < 0) return r;
    if (const int r = SendStream(source); r < 0) return r;
    if (const int r = expectStartChar(); r < 0) return r;

    block.fill(0);
    blockNumber_ = 0;
    batchEnding_ = true;
    const int ended = SendBlock(block.data(), kHeaderSize);
    batchEnding_ = false;
    if (ended < 0) return ended;
    ChangeReceipt([](UploadReceipt& r) { r.whole = true; });
    return 0;
}

int InFile::Read(std::uint8_t* buffer, int maxCount) {
    const unsigned percent =
        size_ == 0 ? 0u : static_cast<unsigned>(static_cast<std::uint64_t>(position_) * 100 / size_);
    char line[64];
    const int len = std::snprintf(line, sizeof line, "%8d bytes of %d - %3d%%\r", static_cast<int>(position_),
                                  static_cast<int>(size_), static_cast<int>(percent));
    platform::WriteProgressText(std::string_view(line, static_cast<std::size_t>(std::max(len, 0))));

    // Never past the measured size: the header announced it, and a file that grows meanwhile (or one whose
    // size the system cannot tell beforehand) must not send more than that.
    const std::size_t wanted =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(maxCount, 0)), size_ - position_);
    if (wanted == 0 && position_ == size_) {
        if (!checkedSha256_.empty() && !std::exchange(ended_, true) && digest_.Hex() != checkedSha256_)
            return ErrImageChanged;
        return 0;
    }
    if (wanted == 0) return 0;
    const std::size_t got = std::fread(buffer, 1, wanted, file_);
    if (got > 0) {
        digest_.Add(buffer, got);
        position_ += static_cast<std::uint32_t>(got);
        return static_cast<int>(got);
    }
    return position_ == size_ ? 0 : ErrFileRead;
}

FirmwareFile OpenFirmwareFile(std::u16string_view path, int* osError) {
    FirmwareFile result;
    auto fail = [&](int e) {
        if (osError != nullptr) *osError = e;
        return FirmwareFile{};
    };
    if (path.empty()) return fail(ENOENT);
    // Without blocking: a named pipe would otherwise wait for a writer before we could see what it is.
    const int fd = platform::OpenFile(platform::FileSystemPath(path), O_RDONLY | platform::kOpenNonBlocking);
    if (fd < 0) return fail(errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return fail(e);
    }
    platform::ClearNonBlocking(fd);
    FilePtr file(::fdopen(fd, "rb"));
    if (!file) {
        const int e = errno;
        ::close(fd);
        return fail(e);
    }
    if (::fseeko(file.get(), 0, SEEK_END) != 0) return fail(errno);
    const off_t size = ::ftello(file.get());
    if (size < 0 || ::fseeko(file.get(), 0, SEEK_SET) != 0) return fail(errno);
    result.size = static_cast<std::uint64_t>(size);
    result.modified = static_cast<std::int64_t>(st.st_mtime);
    result.file = std::move(file);
    return result;
}

std::string FirmwareImageProblem(std::u16string_view path) {
    const std::string shown = platform::ShownPath(path);
    int osError = 0;
    const FirmwareFile firmware = OpenFirmwareFile(path, &osError);
    if (!firmware.file) {
        switch (osError) {
            case ENOENT:
                return "the firmware file " + shown + " does not exist: check the path";
            case EISDIR:
                return shown + " is a folder: name the firmware file (.dfu) inside it";
            case EINVAL:
                return shown + " is not a regular file: name a firmware file (.dfu)";
            case EACCES:
                return "cannot read the firmware file " + shown + " (" + std::strerror(osError) +
                       "): check its permissions";
            default:
                return "cannot read the firmware file " + shown + " (" + std::strerror(osError) + ")";
        }
    }
    // Flashing nothing and calling it done would leave the technician believing the tracker was upgraded.
    if (firmware.size == 0) return shown + " is empty (0 bytes): choose the firmware image itself";
    if (firmware.size > kMaxFirmwareSize) {
        return shown + " is 2 GiB or larger, which cannot be a firmware image: check the file";
    }
    std::array<std::uint8_t, YModemTx::kHeaderSize> headerField{};
    const int header =
        YModemTx::BuildHeader(static_cast<std::uint32_t>(firmware.size), headerField.data(), path);
    if (header == ErrHeaderUnreadable) return HeaderUnreadable(shown);
    if (header < 0) {
        return "the path of " + shown + " is too long for the transfer's header block (" +
               std::to_string(path.size()) +
               " characters, at most about 1000): move the file to a shorter path";
    }
    std::string digest = DigestOf(firmware.file.get());
    if (digest.empty()) return "cannot read the firmware file " + shown;
    std::lock_guard lock(g_checkedMutex);
    g_checked = {std::u16string(path), firmware.size, firmware.modified, std::move(digest)};
    return std::string();
}

CheckedImage LastCheckedImage() {
    std::lock_guard lock(g_checkedMutex);
    return g_checked;
}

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
    ChangeReceipt([](UploadReceipt& r) { r = UploadReceipt{}; });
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

UploadReceipt LastUploadReceipt() {
    std::lock_guard lock(g_failureMutex);
    return g_receipt;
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
            return "the bootloader on " + port + " refused a block " + std::to_string(kAttempts) + " times" +
                   checkLine;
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
            return HeaderUnreadable(image);
        case ErrFileOpen:
            return "cannot open the firmware file " + image;
        case ErrFileTooLarge:
            return image + " is 2 GiB or larger, which cannot be a firmware image";
        default:
            return "the transfer on " + port + " failed (code " + std::to_string(failure.code) + ")";
    }
}

}  // namespace ymodem
