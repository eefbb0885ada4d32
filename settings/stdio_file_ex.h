// A line-oriented text file that is either UTF-16LE with a byte-order mark or 8-bit text in the serial line's
// fixed code page (platform/line_text.h), behind one interface of wide strings. The settings
// profile is written through it as UTF-16 and read back in whatever encoding it has.
//
// The C library here has no text mode, so the class translates itself: in 8-bit text mode a read turns each
// CR LF into LF and a write turns each LF into CR LF; UTF-16 and binary mode pass bytes unchanged.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace settings {

// A failed file operation. Thrown by CStdioFileEx's reads, writes and closes; an open reports through its
// result.
class CFileException : public std::exception {
public:
    enum Cause {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        hardIO,
        diskFull,
    };

    CFileException() = default;
    CFileException(Cause cause, int osError, std::string fileName);

    Cause cause = none;
    int osError = 0;       // errno of the failed call
    std::string fileName;  // as the file was opened

    const char* what() const noexcept override { return message_.c_str(); }

    // The cause that an errno of a failed open, read or write stands for.
    static Cause CauseOf(int osError, Cause otherwise);

private:
    std::string message_;
};

class CStdioFileEx {
public:
    // Open flags.
    static constexpr unsigned modeRead = 0x0000;
    static constexpr unsigned modeWrite = 0x0001;
    static constexpr unsigned modeReadWrite = 0x0002;
    static constexpr unsigned modeCreate = 0x1000;
    static constexpr unsigned modeNoTruncate = 0x2000;
    static constexpr unsigned typeText = 0x4000;
    static constexpr unsigned typeBinary = 0x8000;
    // Handle the file as UTF-16 whatever it holds.
    static constexpr unsigned typeWide = 0x100000;
    // Refuse to open through a symbolic link in the last part of the path (a planted link could redirect the
    // settings profile).
    static constexpr unsigned modeNoFollow = 0x200000;

    CStdioFileEx() = default;
    ~CStdioFileEx();  // closes a file that is still open, swallowing a close error
    CStdioFileEx(const CStdioFileEx&) = delete;
    CStdioFileEx& operator=(const CStdioFileEx&) = delete;

    // Opens `path` (wide: a path as platform::WidePath carries it; narrow: the file system's bytes). Returns
    // false on failure, with the cause in *error when given; never throws.
    bool Open(std::u16string_view path, unsigned flags, CFileException* error = nullptr);
    bool Open(const std::string& path, unsigned flags, CFileException* error = nullptr);
    // Takes over an open file (closed with this one, and on failure) as if `name` had been opened with
    // `flags`; the create and truncate flags are ignored. For files that the caller must create itself.
    bool Attach(platform::File file, std::string name, unsigned flags, CFileException* error = nullptr);

    // One line, its line end included for UTF-16 text; an 8-bit line drops a final CR LF. True when the line
    // is not empty; false at the end of the file. Throws CFileException (genericException) on a read failure.
    bool ReadString(std::u16string& line);
    bool ReadString(std::string& line);

    // Throw CFileException (diskFull) when the text cannot be written; a null text throws
    // std::invalid_argument. The first write of a UTF-16 file at position 0 puts the byte-order mark in
    // front.
    void WriteString(std::u16string_view text);
    void WriteString(const char16_t* text);
    void WriteString(std::string_view text);
    void WriteString(const char* text);

    // Whether the file at `path` begins with the bytes FF FE.
    static bool HasByteOrderMark(std::u16string_view path);
    static bool HasByteOrderMark(const std::string& path);

    // Throws CFileException (diskFull) when buffered text cannot be written out; the file is closed all the
    // same.
    void Close();
    // Writes out the buffer and asks the system to put the file on the disk; throws CFileException on
    // failure.
    void Sync();

    bool IsOpen() const { return stream_ != nullptr; }
    bool IsWide() const { return m_bWide; }
    // Whether the last read met the end of the file (as opposed to an empty 8-bit line).
    bool AtEnd() const;
    // The stream position in bytes; throws CFileException (invalidFile) when it cannot be had.
    std::uint64_t GetPosition() const;

private:
    bool OpenDescriptor(platform::File file, std::string name, unsigned flags, const char* streamMode,
                        CFileException* error);
    // One byte, with CR LF -> LF in text mode; EOF at the end. Throws on a read failure.
    int GetByte();
    void ThrowReadError();
    void ThrowWriteError(int osError);
    void WriteBytes(std::string_view bytes);
    bool ReadWideLine(std::u16string& line);
    bool ReadNarrowLine(std::string& line);

    bool m_bWide = false;
    bool text_ = false;  // 8-bit text mode: CR LF translation
    std::FILE* stream_ = nullptr;
    std::string name_;
};

}  // namespace settings
