#include "ymodem/ymodem_tx.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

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

std::mutex g_receiptMutex;
UploadReceipt g_receipt;

// A step of a block's send that failed: its code goes to *failure.
template <typename Outcome>
Outcome Failed(int code, int* failure) {
    *failure = code;
    return Outcome::Failed;
}

template <typename Change>
void ChangeReceipt(Change change) {
    std::lock_guard lock(g_receiptMutex);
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
    for (int attempt = 0; attempt < kBlockAttempts; ++attempt) {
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

UploadReceipt LastUploadReceipt() {
    std::lock_guard lock(g_receiptMutex);
    return g_receipt;
}

void ForgetUploadReceipt() {
    ChangeReceipt([](UploadReceipt& r) { r = UploadReceipt{}; });
}

}  // namespace ymodem
