// The text file class over small fixture files: encoding detection, the byte-order mark, line ends, long
// lines, and file errors.
#include "settings/stdio_file_ex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/profile_bytes.h"
#include "tests/support/temp_folder.h"

namespace {

using settings::CFileException;
using settings::CStdioFileEx;

constexpr unsigned kReadText = CStdioFileEx::typeText | CStdioFileEx::modeRead;
constexpr unsigned kWriteProfile =
    CStdioFileEx::typeWide | CStdioFileEx::typeText | CStdioFileEx::modeCreate | CStdioFileEx::modeWrite;

using testing_support::kMark;
using testing_support::TempFolder;
using testing_support::Utf16Le;

// What successive wide ReadString calls give: a line, or "<empty>" for a false result that is not the end, up
// to the end of the file.
struct ReadCase {
    const char* name;
    std::string bytes;
    unsigned flags;
    bool wide;
    std::vector<std::u16string> lines;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ReadCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadCases, LinesComeBackAsTheEncodingSays) {
    TempFolder folder;
    const std::string path = folder.Write("f.txt", GetParam().bytes);
    CStdioFileEx file;
    ASSERT_TRUE(file.Open(path, GetParam().flags));
    EXPECT_EQ(file.IsWide(), GetParam().wide);
    std::vector<std::u16string> got;
    std::u16string line = u"junk";
    for (int guard = 0; guard < 100; ++guard) {
        const bool ok = file.ReadString(line);
        if (!ok && file.AtEnd()) break;
        EXPECT_EQ(ok, !line.empty());
        got.push_back(ok ? line : u"<empty>");
    }
    EXPECT_TRUE(line.empty()) << "the end of the file leaves an empty string";
    EXPECT_EQ(got, GetParam().lines);
    file.Close();
}

const std::u16string k127(127, u'x');
const std::u16string k128(128, u'y');

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ReadCases,
    ::testing::Values(
        ReadCase{"Utf16KeepsItsLineEnds",
                 kMark + Utf16Le("FRS,a*QQ!\r\nb\r\n\r\nlast"),
                 kReadText,
                 true,
                 {u"FRS,a*QQ!\r\n", u"b\r\n", u"\r\n", u"last"}},
        ReadCase{"AnsiLinesEndWithLineFeedAlone",
                 "one\r\ntwo\nthree",
                 kReadText,
                 false,
                 {u"one\n", u"two\n", u"three"}},
        // CR CR LF becomes CR LF in text mode, which the 8-bit read drops; nothing left is a false result.
        ReadCase{"CrCrLfLosesItsLineEnd", "x\r\r\n\r\r\ny\n", kReadText, false, {u"x", u"<empty>", u"y\n"}},
        ReadCase{"EmptyFileIsNotUtf16", "", kReadText, false, {}},
        ReadCase{"OneByteFileIsNotUtf16", "A", kReadText, false, {u"A"}},
        ReadCase{"MarkAloneHoldsNoLine", kMark, kReadText, true, {}},
        ReadCase{"ForcedWideSkipsTwoBytesWhateverTheyAre", "abcd", CStdioFileEx::typeWide, true, {u"\u6463"}},
        ReadCase{"LongLinesComeBackWhole",
                 kMark + Utf16Le(std::string(127, 'x') + "\n" + std::string(128, 'y') + "\n"),
                 kReadText,
                 true,
                 {k127 + u"\n", k128 + u"\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Only 8-bit text loses its CR LF: a UTF-16 line keeps it when read into an 8-bit string.
TEST(StdioFileEx, NarrowReadsOfAUtf16FileKeepTheLineEnd) {
    TempFolder folder;
    CStdioFileEx file;
    ASSERT_TRUE(file.Open(folder.Write("f.txt", kMark + Utf16Le("ab\r\n\r\ncd")), kReadText));
    std::string line;
    EXPECT_TRUE(file.ReadString(line));
    EXPECT_EQ(line, "ab\r\n");
    EXPECT_TRUE(file.ReadString(line));
    EXPECT_EQ(line, "\r\n");
    EXPECT_TRUE(file.ReadString(line));
    EXPECT_EQ(line, "cd");
    EXPECT_FALSE(file.ReadString(line));
}

TEST(StdioFileEx, WideWriteGetsTheMarkOnceAndNoTranslation) {
    TempFolder folder;
    const std::string path = folder.Path("back.pro");
    CStdioFileEx file;
    ASSERT_TRUE(file.Open(path, kWriteProfile));
    file.WriteString(u"FRS,A*QQ!\r\n");
    file.WriteString(std::string_view("B\r\n"));  // 8-bit text is widened
    file.Close();
    EXPECT_EQ(folder.Read("back.pro"), kMark + Utf16Le("FRS,A*QQ!\r\nB\r\n"));
    EXPECT_TRUE(CStdioFileEx::HasByteOrderMark(path));

    // Opened again for writing, the file is emptied; with nothing written it stays empty, without a mark.
    ASSERT_TRUE(file.Open(path, kWriteProfile));
    file.Close();
    EXPECT_EQ(folder.Read("back.pro"), "");
    EXPECT_FALSE(CStdioFileEx::HasByteOrderMark(path));
}

TEST(StdioFileEx, AnsiWriteTurnsLineFeedsIntoCrLfAndReadsBack) {
    TempFolder folder;
    const std::string path = folder.Path("a.txt");
    CStdioFileEx file;
    ASSERT_TRUE(file.Open(path, CStdioFileEx::typeText | CStdioFileEx::modeCreate | CStdioFileEx::modeWrite));
    EXPECT_FALSE(file.IsWide());
    file.WriteString("one\ntwo\n");
    file.WriteString(u"three\n");
    file.Close();
    EXPECT_EQ(folder.Read("a.txt"), "one\r\ntwo\r\nthree\r\n");

    ASSERT_TRUE(file.Open(path, kReadText));
    std::u16string line;
    ASSERT_TRUE(file.ReadString(line));
    EXPECT_EQ(line, u"one\n");
}

TEST(StdioFileEx, OpenFailuresReportTheirCause) {
    TempFolder folder;
    CStdioFileEx file;
    CFileException error;
    EXPECT_FALSE(file.Open(folder.Path("missing"), kReadText, &error));
    EXPECT_EQ(error.cause, CFileException::fileNotFound);
    EXPECT_FALSE(CStdioFileEx::HasByteOrderMark(folder.Path("missing")));

    // A link in the file's place is refused when asked, whatever it points to.
    const std::string target = folder.Write("target", kMark + Utf16Le("x\r\n"));
    std::filesystem::create_symlink(target, folder.Path("link"));
    EXPECT_FALSE(file.Open(folder.Path("link"), kReadText | CStdioFileEx::modeNoFollow, &error));
    EXPECT_EQ(error.cause, CFileException::accessDenied);
    EXPECT_FALSE(file.IsOpen());
}

TEST(StdioFileEx, ReadFailureIsAFileErrorNotTheEnd) {
    TempFolder folder;
    std::filesystem::create_directory(folder.Path("dir"));
    CStdioFileEx file;
    ASSERT_TRUE(file.Open(folder.Path("dir"), kReadText));
    std::u16string line;
    try {
        file.ReadString(line);
        ADD_FAILURE() << "no file error";
    } catch (const CFileException& e) {
        EXPECT_EQ(e.cause, CFileException::genericException);
        EXPECT_NE(e.osError, 0);
        EXPECT_EQ(e.fileName, folder.Path("dir"));
    }
}

TEST(StdioFileEx, WritesToAFullDeviceFail) {
    if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // Buffered text shows the failure when it is written out: at the close...
    {
        CStdioFileEx file;
        ASSERT_TRUE(file.Open(std::string("/dev/full"), kWriteProfile));
        file.WriteString(u"FRS,A*QQ!\r\n");
        try {
            file.Close();
            ADD_FAILURE() << "the close succeeded";
        } catch (const CFileException& e) {
            EXPECT_EQ(e.cause, CFileException::diskFull);
        }
        EXPECT_FALSE(file.IsOpen());
    }
    // ...or at the write, once the text exceeds the buffer.
    {
        CStdioFileEx file;
        ASSERT_TRUE(file.Open(std::string("/dev/full"), kWriteProfile));
        EXPECT_THROW(file.WriteString(std::u16string(64 * 1024, u'x')), CFileException);
    }
}

TEST(StdioFileEx, NullTextIsRefused) {
    TempFolder folder;
    CStdioFileEx file;
    ASSERT_TRUE(file.Open(folder.Path("n.txt"), kWriteProfile));
    EXPECT_THROW(file.WriteString(static_cast<const char16_t*>(nullptr)), std::invalid_argument);
    EXPECT_THROW(file.WriteString(static_cast<const char*>(nullptr)), std::invalid_argument);
}

}  // namespace
