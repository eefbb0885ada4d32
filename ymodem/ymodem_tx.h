// The YModem sender: one file per batch (header block 0 with path and size, data blocks from 1, EOT, an empty
// block 0), in the mode the receiver's start character asks for: 'C' (CRC-16, a reply per block), 'G'
// (CRC-16, streaming) or NAK (8-bit sum, a reply per block).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/serial_device.h"
#include "session/page_link.h"
#include "ymodem/serial_port.h"

namespace ymodem {

// Result codes of the sender (negative); the port's codes pass through unchanged.
inline constexpr int ErrTimeout = -200;
inline constexpr int ErrRetriesExhausted = -201;
inline constexpr int ErrFileRead = -300;
inline constexpr int ErrUnexpectedReply = -301;
inline constexpr int ErrCancelled = -302;
inline constexpr int ErrHeaderTooLong = -303;
// Ours, for LastUploadFailure only (the entry folds every code into 1): the firmware file could not be
// opened, or is 2 GiB or more.
inline constexpr int ErrFileOpen = -304;
inline constexpr int ErrFileTooLarge = -305;
// Ours: the header block, read back as a receiver reads it (the name up to the first zero, then the decimal
// size), would not announce the file's size.
inline constexpr int ErrHeaderUnreadable = -306;
// Ours: where the receiver's reply belonged came a byte no YModem receiver sends (the bootloader's menu text
// after its receiver gave up); nothing more is written, since a block sent into the menu presses its keys.
inline constexpr int ErrNotReceiver = -307;
// Ours: the image is no longer the one checked when it was chosen (its size, time or contents differ).
inline constexpr int ErrImageChanged = -308;

// The upload progress message's number (WM_USER + 2), as the page knows it.
inline constexpr std::uint32_t kUploadProgressMessage = 1026;

// Sends of one block before the transfer gives up.
inline constexpr int kBlockAttempts = 10;

// The line rate of the tracker's bootloader.
inline constexpr std::uint32_t kUploadBaud = 115200;

// CRC-16/XMODEM, bit by bit.
std::uint16_t Crc16(const std::uint8_t* data, std::size_t count);

class YModemTx {
public:
    static constexpr std::size_t kHeaderSize = 1024;

    class InStream {
    public:
        virtual ~InStream() = default;
        // Bytes delivered (1 or more), 0 at a clean end, or a negative code.
        virtual int Read(std::uint8_t* buffer, int maxCount) = 0;
    };

    // `window` receives the upload progress message; nullptr: none is sent.
    YModemTx(SerialPort& port, session::PageLink* window) : port_(port), window_(window) {}

    int SendBatch(std::uint32_t fileSize, InStream& source);
    int WaitForReceiver();
    // Data bytes sent in the block (0 for EOT), or a negative code.
    int SendBlock(const std::uint8_t* data, int length);
    int SendStream(InStream& source);
    // The header block's data field: the path (A-Z lowered, '\' turned '/', each UTF-16 unit's low byte, '_'
    // for a unit whose low byte is 0), a zero byte, the size in decimal. 0, ErrHeaderTooLong, or
    // ErrHeaderUnreadable when the field read back would not announce `fileSize`.
    static int BuildHeader(std::uint32_t fileSize, std::uint8_t* buffer, std::u16string_view path);
    // The size a receiver reads from a header data field: the digits after the name's zero, followed by zeros
    // only; none when that is not a 32-bit size.
    static std::optional<std::uint32_t> HeaderSize(const std::uint8_t* buffer);
    // The byte (0 to 255), ErrTimeout when none arrived within the budget, or a port code.
    int ReadByte(std::uint32_t budgetMs);

    bool useCrc() const { return useCrc_; }
    bool waitForAck() const { return waitForAck_; }
    int startChar() const { return startChar_; }
    std::int32_t blockNumber() const { return blockNumber_; }

private:
    // One block as it goes on the wire: header, data field and check, or EOT alone.
    struct Frame {
        // The longest: STX, the number and its complement, 1024 data bytes, two CRC bytes.
        std::array<std::uint8_t, 3 + 1024 + 2> bytes{};
        int length = 0;
    };
    // The frame was written whole; or the receiver objected while it was written (send it again after the
    // quiet wait); or the send failed (the code in *failure).
    enum class WriteOutcome { Written, Objected, Failed };
    // The receiver took the block; or wants it again (after the quiet wait); or asked for CRCs instead of
    // sums (rebuild and send at once); or the send failed (the code in *failure).
    enum class ReplyOutcome { Accepted, Resend, CrcRequested, Failed };

    // Builds the frame for up to one block of `data`; returns the data bytes it carries (0: EOT).
    int BuildFrame(const std::uint8_t* data, int length, Frame& frame) const;
    WriteOutcome WriteFrame(const Frame& frame, int* failure);
    // Streaming (no reply expected): a look at what the receiver said, without waiting.
    ReplyOutcome AwaitReply(bool replyExpected, int* failure);
    // Every byte heard from the receiver during a block, those the discards drop included: a CAN counts
    // toward the two in a row that cancel the transfer (ErrCancelled on the second), anything else starts the
    // count again; a byte that is none of the receiver's is ErrNotReceiver. 0 otherwise.
    int Heard(int c);
    // Reads until `budgetMs` passes without a byte; each byte is heard. 0, or Heard's code.
    int Discard(std::uint32_t budgetMs);
    // The receiver has confirmed `bytes` of the file.
    void Acknowledged(std::uint32_t bytes);

    SerialPort& port_;
    session::PageLink* window_;
    std::u16string_view path_;
    std::uint32_t fileSize_ = 0;
    std::int32_t blockNumber_ = 0;
    bool useCrc_ = true;
    bool waitForAck_ = true;
    bool use1K_ = true;
    int startChar_ = 0;
    // Streaming: the start character after the header was read by the look that follows the header.
    bool startCharHeld_ = false;
    int cancelCount_ = 0;
    // Since the wait for the receiver: whether any frame went out, so that replies are the receiver's.
    bool frameWritten_ = false;
    // The end-of-batch block is on its way: a streaming receiver is done and its menu may follow at once.
    bool batchEnding_ = false;
    std::uint32_t acknowledged_ = 0;

    friend int SendFirmwareFile(SerialPort& port);
};

// What the receiver has confirmed of the current or last UploadFirmware, updated as it goes: a run that ends
// while the upload page is open tells the tracker's state from it, not from whether the page ended.
struct UploadReceipt {
    std::uint32_t size = 0;          // the image's size, as the header announces it
    std::uint32_t acknowledged = 0;  // bytes of the image the receiver accepted (streaming: all, at EOT)
    bool whole = false;              // the batch ended: the receiver took EOT and the end-of-batch block
};
UploadReceipt LastUploadReceipt();
// Empties the receipt, as an upload starts.
void ForgetUploadReceipt();

}  // namespace ymodem
