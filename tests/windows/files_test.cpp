// The Windows file primitives under Wine: the event log's shared append, the clock's
// conversion from file time, and the replace of the settings file with its fallback.
#include "shell/files.h"
#include "shell/windows/files.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "temp_folder.h"

namespace solvane::platform {
namespace {

std::string read(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(WindowsFiles, FileTimeToSeconds)
{
    constexpr std::uint64_t epoch = 116444736000000000ULL;
    const struct {
        std::uint64_t file_time;
        std::int64_t seconds;
        const char* why;
    } cases[] = {
        {0, 0, "1601 is before 1970"},
        {epoch - 1, 0, "one tick before 1970"},
        {epoch, 0, "1970-01-01 00:00:00"},
        {epoch + 9'999'999, 0, "the remainder is dropped"},
        {epoch + 10'000'000, 1, "one second"},
        {epoch + 17'655'936'000'000'000ULL, 1'765'593'600, "2025-12-13 02:40:00 UTC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(seconds_since_1970(c.file_time), c.seconds);
    }
    EXPECT_GT(wall_clock_seconds(), 1'700'000'000);
}

TEST(WindowsFiles, AppendSharesTheFileAndNeverTruncates)
{
    TempFolder folder;
    const auto log = folder.path() / "programm.log";
    ASSERT_TRUE(append_to_file(log, "1 erste Zeile\n"));
    // Another program reads the log meanwhile, sharing it as a log viewer does.
    HANDLE reader = CreateFileW(log.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(append_to_file(log, "2 zweite Zeile mit Umlauten: Größe\n"));
    CloseHandle(reader);
    EXPECT_EQ(read(log), "1 erste Zeile\n2 zweite Zeile mit Umlauten: Größe\n");

    // No folder: the line is lost, nothing else happens.
    EXPECT_FALSE(append_to_file(folder.path() / "fehlt" / "programm.log", "x\n"));
}

TEST(WindowsFiles, ReplaceLeavesTheNewFileAndNoTemporary)
{
    TempFolder folder;
    const auto file = folder.path() / "einstellungen.json";
    const auto temp = folder.path() / "einstellungen.json.neu";
    ASSERT_TRUE(replace_file(file, "alt", temp));
    ASSERT_TRUE(replace_file(file, "{\n  \"cockpit\": null\n}", temp));
    EXPECT_EQ(read(file), "{\n  \"cockpit\": null\n}");
    EXPECT_FALSE(std::filesystem::exists(temp));

    // A missing folder is made (the first save); a file in its place fails the write.
    EXPECT_TRUE(replace_file(folder.path() / "neu" / "x.json", "x", folder.path() / "neu" / "x.json.neu"));
    EXPECT_EQ(read(folder.path() / "neu" / "x.json"), "x");
    EXPECT_FALSE(replace_file(file / "x.json", "x", file / "x.json.neu"));
}

TEST(WindowsFiles, RenameThroughAHandleReplacesTheTarget)
{
    // The fallback for a refused plain move, reached directly: Wine never refuses the move.
    TempFolder folder;
    const auto file = folder.path() / "einstellungen.json";
    const auto temp = folder.path() / "einstellungen.json.neu";
    ASSERT_TRUE(replace_file(file, "alt", temp));
    std::ofstream(temp, std::ios::binary) << "neu";
    ASSERT_TRUE(rename_by_handle(temp, file));
    EXPECT_EQ(read(file), "neu");
    EXPECT_FALSE(std::filesystem::exists(temp));
    EXPECT_FALSE(rename_by_handle(temp, file));  // the source is gone
}

TEST(WindowsFiles, DownloadNamesCountUtf16Units)
{
    // NTFS takes 255 UTF-16 code units: 255 umlauts (510 bytes of UTF-8) stay whole. Wine keeps
    // the files on a Unix file system of 255 bytes, so here the name is checked, not created.
    std::string umlauts;
    for (int i = 0; i < 300; ++i) umlauts += "\xC3\xBC";
    const auto name = download_file_name(umlauts + ".pdf", file_name_limit());
    EXPECT_EQ(name, umlauts.substr(0, 2 * 251) + ".pdf");
    // The name goes into the path as UTF-8, not in the system's code page.
    TempFolder folder;
    const auto path = find_free_path(folder.path(), "M\xC3\xBCller \xE2\x82\xAC.pdf", file_name_limit());
    EXPECT_EQ(path.filename().wstring(), L"M\u00FCller \u20AC.pdf");
    EXPECT_EQ(utf8_of(path.filename()), "M\xC3\xBCller \xE2\x82\xAC.pdf");
}

}  // namespace
}  // namespace solvane::platform
