/*
 * Lets callers read and write one text file as wide strings, whether it is UTF-16LE or 8-bit text
 * in the serial line's code page. Open and Attach turn the flags into a descriptor mode and a
 * stdio mode, then OpenDescriptor decides the encoding and the CR LF handling and wraps the
 * descriptor in a stream. Every read goes through GetByte and every write through WriteBytes, and
 * ReadString and WriteString convert between the caller's string type and the file's encoding.
 * Reads and writes report failure by throwing CFileException; Open and Attach report it through
 * their result instead.
 */
#include "settings/stdio_file_ex.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/files.h"
#include "platform/line_text.h"
#include "platform/text.h"
#include "platform/words.h"

namespace settings {

namespace {

// The UTF-16 little-endian byte-order mark, in file order: FF then FE.
constexpr unsigned char kByteOrderMark[2] = {0xFF, 0xFE};
constexpr char16_t kLineFeed = u'\n';

// A wide line asked for as 8-bit text: what the code page lacks shows as '?', as the caller of a narrow read
// asked for text, not for the file's bytes.
std::string NarrowForReading(std::u16string_view wide) {
    // The whole line is converted at once first; only when that fails is it converted one unit at
    // a time, with '?' for each unit the code page lacks.
    std::string bytes;
    if (platform::ToLineText(wide, &bytes)) return bytes;
    bytes.clear();
    for (const char16_t unit : wide) {
        std::string one;
        bytes += platform::ToLineText(std::u16string_view(&unit, 1), &one) ? one : std::string("?");
    }
    return bytes;
}

const char* CauseName(CFileException::Cause cause) {
    switch (cause) {
        case CFileException::none:
            return "ошибки нет";
        case CFileException::genericException:
            return "чтение или запись не удались";
        case CFileException::fileNotFound:
            return "файл не найден";
        case CFileException::badPath:
            return "неверный путь";
        case CFileException::tooManyOpenFiles:
            return "открыто слишком много файлов";
        case CFileException::accessDenied:
            return "доступ запрещён";
        case CFileException::invalidFile:
            return "открытый файл непригоден для работы";
        case CFileException::hardIO:
            return "ошибка ввода-вывода";
        case CFileException::diskFull:
            return "не удалось записать (диск заполнен?)";
    }
    // Reached only for a Cause value outside the enumerators listed above.
    return "ошибка файла";
}

// Reads up to two bytes from the start of `fd`; true when they are the byte-order mark.
bool StartsWithByteOrderMark(int fd) {
    unsigned char head[2] = {0, 0};
    std::size_t got = 0;
    while (got < sizeof head) {
        // Loops because a read may return fewer bytes than asked. A failure or the end (r <= 0)
        // stops it, so a file shorter than two bytes counts as unmarked.
        const long r = platform::ReadAt(fd, head + got, sizeof head - got, got);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got == sizeof head && head[0] == kByteOrderMark[0] && head[1] == kByteOrderMark[1];
}

// The stdio mode for a descriptor opened with `oflags`; binary, so that no platform translates line ends
// behind our back (the class does its own).
const char* StreamMode(int oflags) {
    // The access bits are masked out together, and the default arm covers O_RDONLY. For example,
    // O_WRONLY|O_APPEND gives "ab" and O_RDWR alone gives "r+b".
    const bool append = (oflags & O_APPEND) != 0;
    switch (oflags & (O_RDONLY | O_WRONLY | O_RDWR)) {
        case O_WRONLY:
            return append ? "ab" : "wb";
        case O_RDWR:
            return append ? "a+b" : "r+b";
        default:
            return "rb";
    }
}

}  // namespace

CFileException::CFileException(Cause cause_, int osError_, std::string fileName_)
    : cause(cause_), osError(osError_), fileName(std::move(fileName_)) {
    // The message reads "name: cause" followed by the system's text in brackets. The bracket part
    // is left off when osError is 0.
    message_ = fileName + ": " + platform::Say(CauseName(cause));
    if (osError != 0) message_ += std::string(" (") + std::strerror(osError) + ")";
}

CFileException::Cause CFileException::CauseOf(int osError, Cause otherwise) {
    switch (osError) {
        case ENOENT:
        case ENOTDIR:
            return fileNotFound;
        case EACCES:
        case EPERM:
        case EROFS:
        case ELOOP:
        case EISDIR:
            return accessDenied;
        case ENAMETOOLONG:
            return badPath;
        case EMFILE:
        case ENFILE:
            return tooManyOpenFiles;
        case ENOSPC:
#ifdef EDQUOT
        case EDQUOT:
#endif
        case EFBIG:
            return diskFull;
        case EIO:
            return hardIO;
        default:
            return otherwise;
    }
}

// The result of fclose is ignored, so a close that fails here goes unreported; Close is the way to
// learn of it.
CStdioFileEx::~CStdioFileEx() {
    if (stream_ != nullptr) std::fclose(stream_);
}

bool CStdioFileEx::Open(std::u16string_view path, unsigned flags, CFileException* error) {
    return Open(platform::FileSystemPath(path), flags, error);
}

bool CStdioFileEx::Open(const std::string& path, unsigned flags, CFileException* error) {
    int oflags = 0;
    // Read-write wins over write. For example, modeWrite|modeCreate gives O_WRONLY|O_CREAT|O_TRUNC
    // and the stream mode "wb". A write without modeCreate gets no O_CREAT, so the file must
    // already exist, and the write goes to its end.
    if ((flags & modeReadWrite) != 0) {
        oflags |= O_RDWR;
    } else if ((flags & modeWrite) != 0) {
        oflags |= O_WRONLY;
    } else {
        oflags |= O_RDONLY;
    }
    if ((flags & modeCreate) != 0) {
        oflags |= O_CREAT | ((flags & modeNoTruncate) != 0 ? O_APPEND : O_TRUNC);
    } else if ((flags & modeWrite) != 0) {
        oflags |= O_APPEND;
    }
    if ((flags & modeNoFollow) != 0) oflags |= platform::kOpenNoFollow;

    platform::File file = platform::OpenFile(path, oflags);
    if (!file) {
        // errno is taken at once, before any later call can overwrite it.
        const int e = errno;
        if (error != nullptr)
            *error = CFileException(CFileException::CauseOf(e, CFileException::genericException), e, path);
        return false;
    }
    return OpenDescriptor(std::move(file), path, flags, StreamMode(oflags), error);
}

bool CStdioFileEx::Attach(platform::File file, std::string name, unsigned flags, CFileException* error) {
    int oflags = O_RDONLY;
    if ((flags & modeReadWrite) != 0) {
        oflags = O_RDWR;
    } else if ((flags & modeWrite) != 0) {
        oflags = O_WRONLY;
    }
    // modeCreate is stripped here, so a text file attached for reading still has its byte-order
    // mark looked for in OpenDescriptor.
    return OpenDescriptor(std::move(file), std::move(name), flags & ~(modeCreate | modeNoTruncate),
                          StreamMode(oflags), error);
}

bool CStdioFileEx::OpenDescriptor(platform::File file, std::string name, unsigned flags,
                                  const char* streamMode, CFileException* error) {
    // A second open on a live object is refused as invalidFile with EBUSY, and the file handed in
    // is not kept.
    if (stream_ != nullptr) {
        if (error != nullptr) *error = CFileException(CFileException::invalidFile, EBUSY, name);
        return false;
    }
    m_bWide = false;
    // typeWide forces UTF-16. Otherwise only a text file opened without create or write flags is
    // checked for the mark.
    if ((flags & typeWide) != 0) {
        m_bWide = true;
    } else if ((flags & typeText) != 0 && (flags & (modeCreate | modeWrite)) == 0) {
        // Looked at through the descriptor just opened, so the file examined is the file read.
        m_bWide = StartsWithByteOrderMark(file.Descriptor());
    }
    // UTF-16 is read in binary so GetByte never folds its bytes. The unit 0x0A0D, stored as 0D 0A,
    // would otherwise lose a byte.
    if (m_bWide) flags = (flags & ~typeText) | typeBinary;
    // Text mode is on whenever typeBinary is absent, so flags of modeRead alone also get CR LF
    // translation.
    text_ = (flags & typeBinary) == 0;

    stream_ = file.IntoStream(streamMode);
    if (stream_ == nullptr) {
        const int e = errno;
        if (error != nullptr)
            *error = CFileException(CFileException::CauseOf(e, CFileException::genericException), e, name);
        return false;
    }
    name_ = std::move(name);
    return true;
}

bool CStdioFileEx::HasByteOrderMark(std::u16string_view path) {
    return HasByteOrderMark(platform::FileSystemPath(path));
}

bool CStdioFileEx::HasByteOrderMark(const std::string& path) {
    // Non-blocking: a FIFO at the path answers at once (and has no mark) instead of waiting for a writer.
    const platform::File file = platform::OpenFile(path, O_RDONLY | platform::kOpenNonBlocking);
    return file && StartsWithByteOrderMark(file.Descriptor());
}

std::uint64_t CStdioFileEx::GetPosition() const {
    if (stream_ == nullptr) throw CFileException(CFileException::invalidFile, EBADF, name_);
    const long pos = std::ftell(stream_);
    if (pos < 0) throw CFileException(CFileException::invalidFile, errno, name_);
    return static_cast<std::uint64_t>(pos);
}

// The end flag is set only by a read that hit the end, and a closed file reports false.
bool CStdioFileEx::AtEnd() const { return stream_ != nullptr && std::feof(stream_) != 0; }

void CStdioFileEx::ThrowReadError() {
    const int e = errno;
    // The error flag is cleared after errno is saved, so a later read tries again instead of
    // failing on the old flag.
    std::clearerr(stream_);
    throw CFileException(CFileException::genericException, e, name_);
}

void CStdioFileEx::ThrowWriteError(int osError) {
    // Every write failure is reported as diskFull, while osError keeps the real errno for the
    // message.
    throw CFileException(CFileException::diskFull, osError, name_);
}

int CStdioFileEx::GetByte() {
    const int c = std::getc(stream_);
    if (c == EOF) {
        if (std::ferror(stream_) != 0) ThrowReadError();
        return EOF;
    }
    // A CR followed by anything other than LF is returned alone, and the byte after it is pushed
    // back. For example, "a\r\rb" reads as a, CR, CR, b.
    if (!text_ || c != '\r') return c;
    const int next = std::getc(stream_);
    if (next == '\n') return '\n';
    if (next == EOF) {
        if (std::ferror(stream_) != 0) ThrowReadError();
    } else {
        std::ungetc(next, stream_);
    }
    return c;
}

bool CStdioFileEx::ReadWideLine(std::u16string& line) {
    line.clear();
    if (stream_ == nullptr) throw CFileException(CFileException::invalidFile, EBADF, name_);
    // Whatever the first two bytes are, they are taken for the mark: a file opened as UTF-16 has one.
    if (GetPosition() == 0) {
        for (int i = 0; i < 2; ++i) {
            if (GetByte() == EOF) return false;
        }
    }
    for (;;) {
        const int low = GetByte();
        if (low == EOF) break;
        const int high = GetByte();
        if (high == EOF) break;  // half a code unit at the end is no character
        // Units are little-endian, low byte first. For example, 41 00 gives 'A', and 0A 00 is the
        // LF that ends the line and is kept in it.
        const auto unit = static_cast<char16_t>(low | (high << 8));
        line.push_back(unit);
        if (unit == kLineFeed) break;
    }
    return !line.empty();
}

bool CStdioFileEx::ReadNarrowLine(std::string& line) {
    line.clear();
    if (stream_ == nullptr) throw CFileException(CFileException::invalidFile, EBADF, name_);
    for (;;) {
        const int c = GetByte();
        if (c == EOF) break;
        line.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    // In text mode GetByte has already made CR LF into LF, so this strip meets a CR LF only in
    // binary mode. There, a line holding only CR LF comes back empty and false, which AtEnd tells
    // apart from the end.
    if (line.size() >= 2 && line.ends_with("\r\n")) line.resize(line.size() - 2);
    return !line.empty();
}

bool CStdioFileEx::ReadString(std::u16string& line) {
    line.clear();
    if (m_bWide) return ReadWideLine(line);
    std::string narrow;
    const bool got = ReadNarrowLine(narrow);
    // The result is the narrow read's, so the flag follows the 8-bit line, not the converted text.
    line = platform::FromLineText(narrow);
    return got;
}

bool CStdioFileEx::ReadString(std::string& line) {
    line.clear();
    if (!m_bWide) return ReadNarrowLine(line);
    std::u16string wide;
    const bool got = ReadWideLine(wide);
    line = NarrowForReading(wide);
    return got;
}

void CStdioFileEx::WriteBytes(std::string_view bytes) {
    if (stream_ == nullptr) throw CFileException(CFileException::invalidFile, EBADF, name_);
    if (bytes.empty()) return;
    // A short fwrite count counts as failure; errno gives the reason.
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) ThrowWriteError(errno);
}

void CStdioFileEx::WriteString(std::u16string_view text) {
    if (!m_bWide) {
        // A stand-in character would change the text on disk without a word; refuse instead.
        std::string bytes;
        if (!platform::ToLineText(text, &bytes))
            throw CFileException(CFileException::genericException, EILSEQ, name_);
        WriteString(std::string_view(bytes));
        return;
    }
    std::string bytes;
    // Two bytes per unit, plus room for the mark.
    bytes.reserve(2 + 2 * text.size());
    if (GetPosition() == 0)
        bytes.append(reinterpret_cast<const char*>(kByteOrderMark), sizeof kByteOrderMark);
    for (const char16_t unit : text) {
        // Low byte first, matching ReadWideLine. For example, u'Ж' (0x0416) is written as 16 04.
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    WriteBytes(bytes);
}

void CStdioFileEx::WriteString(const char16_t* text) {
    if (text == nullptr) throw std::invalid_argument("CStdioFileEx::WriteString: null text");
    WriteString(std::u16string_view(text));
}

void CStdioFileEx::WriteString(std::string_view text) {
    // For a UTF-16 file the 8-bit text is taken as the line's code page and widened before it is
    // written.
    if (m_bWide) {
        WriteString(std::u16string_view(platform::FromLineText(text)));
        return;
    }
    if (!text_) {
        WriteBytes(text);
        return;
    }
    std::string translated;
    translated.reserve(text.size() + text.size() / 16);
    // Each LF gets a CR in front, so "a\nb" is written as "a\r\nb". Text that already holds CR LF
    // would come out as CR CR LF.
    for (const char c : text) {
        if (c == '\n') translated.push_back('\r');
        translated.push_back(c);
    }
    WriteBytes(translated);
}

void CStdioFileEx::WriteString(const char* text) {
    if (text == nullptr) throw std::invalid_argument("CStdioFileEx::WriteString: null text");
    WriteString(std::string_view(text));
}

void CStdioFileEx::Sync() {
    if (stream_ == nullptr) throw CFileException(CFileException::invalidFile, EBADF, name_);
    // stdio's buffer is flushed before the descriptor is synced; otherwise data still in the
    // buffer would miss the disk.
    if (std::fflush(stream_) != 0) ThrowWriteError(errno);
    if (!platform::SyncFile(::fileno(stream_))) {
        const int e = errno;
        throw CFileException(CFileException::CauseOf(e, CFileException::hardIO), e, name_);
    }
}

void CStdioFileEx::Close() {
    if (stream_ == nullptr) return;
    std::FILE* stream = stream_;
    // stream_ is cleared before fclose, so the object counts as closed even when this throws, and
    // the destructor does not close it again.
    stream_ = nullptr;
    // A write that failed earlier leaves the file incomplete even when the rest flushes.
    const bool failedBefore = std::ferror(stream) != 0;
    errno = 0;
    const bool closeFailed = std::fclose(stream) != 0;
    // An earlier error with a clean close throws with osError 0.
    if (failedBefore || closeFailed) ThrowWriteError(closeFailed ? errno : 0);
}

}  // namespace settings
