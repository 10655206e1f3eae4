#include "core/files.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace solvane {
namespace {

namespace fs = std::filesystem;

TEST(DownloadFileName, KeepsAUsableName)
{
    struct Case {
        std::string_view proposed;
        std::string_view name;
        std::string_view why;
    };
    const Case cases[] = {
        {"/home/anna/Downloads/Bericht.pdf", "Bericht.pdf", "an ordinary path"},
        {"Bericht.pdf", "Bericht.pdf", "a bare name"},
        {"/tmp/x/Rechnung 2024.pdf/", "Rechnung 2024.pdf", "a trailing slash does not end the last component"},
        {"/tmp/Liste/.", "Liste", "a final \".\" segment is no component"},
        {"/tmp/C:\\Users\\anna\\Bericht.pdf", "Bericht.pdf", "only what follows the last backslash"},
        {"a\\b/c\\d.txt", "d.txt", "mixed separators"},
        {"a:b?.csv", "a_b_.csv", "reserved characters each become one underscore"},
        {"<>:\"|?*", "_______", "every reserved character"},
        {"tab\there\x7f", "tab_here_", "ASCII control characters"},
        {"a\xC2\x85z\xC2\x9F" "b\xC2\xA0" "c", "a_z_b\xC2\xA0" "c",
         "U+0085 and U+009F are one character each; U+00A0 inside stays"},
        {"  .. Bericht.pdf ..  ", "Bericht.pdf", "blanks and full stops around the name"},
        {".bashrc", "bashrc", "a leading full stop goes: no hidden downloads"},
        {"Bericht.pdf.", "Bericht.pdf", "a trailing full stop goes"},
        {"\xE3\x80\x80" "Bericht\xE2\x80\xAF", "Bericht", "Unicode white space at the ends"},
        {". . a . .", "a", "blanks and full stops interleaved at the ends"},
        {"M\xC3\xBCller \xE2\x82\xAC.txt", "M\xC3\xBCller \xE2\x82\xAC.txt", "valid UTF-8 is kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(download_file_name(c.proposed), c.name) << c.proposed;
    }
}

TEST(DownloadFileName, ReplacesInvalidUtf8)
{
    struct Case {
        std::string_view proposed;
        std::string_view name;
        std::string_view why;
    };
    const Case cases[] = {
        {"a\xFFz", "a\xEF\xBF\xBDz", "a byte that never starts a character"},
        {"a\xE2\x82z", "a\xEF\xBF\xBDz", "a truncated sequence is one replacement"},
        {"a\xC0\xAFz", "a\xEF\xBF\xBD\xEF\xBF\xBDz", "an overlong slash is no slash, and no separator"},
        {"a\xED\xA0\x80z", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz", "an encoded surrogate"},
        {"Bericht\xE2", "Bericht\xEF\xBF\xBD", "cut off at the end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(download_file_name(c.proposed), c.name);
    }
}

TEST(DownloadFileName, FallsBackWhenNothingIsLeft)
{
    const std::string_view proposed[] = {"", "/", "/tmp/..", "/tmp/../", "...", " . . ", "\xC2\xA0.\xE2\x80\x83", "x/\\"};
    for (const auto text : proposed) {
        SCOPED_TRACE(text);
        EXPECT_EQ(download_file_name(text), "Solvane-Download");
    }
}

// A fresh folder per test, removed afterwards.
class FindFreePath : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / ("solvane-files-test-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    void touch(const std::string& name) const { std::ofstream(folder_ / name) << "x"; }

    fs::path folder_;
};

TEST_F(FindFreePath, CountsUpBeforeTheExtension)
{
    touch("Bericht.pdf");
    touch("Bericht (2).pdf");
    touch("Liste");
    touch(".bashrc");
    touch("archiv.tar.gz");
    struct Case {
        std::string_view name;
        std::string_view free;
        std::string_view why;
    };
    const Case cases[] = {
        {"Neu.pdf", "Neu.pdf", "a free name is used as it is"},
        {"Bericht.pdf", "Bericht (3).pdf", "skips every taken number"},
        {"Liste", "Liste (2)", "no extension"},
        {".bashrc", ".bashrc (2)", "a full stop only at the start is no extension"},
        {"archiv.tar.gz", "archiv.tar (2).gz", "split at the last full stop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(find_free_path(folder_, c.name), folder_ / c.free);
    }
}

TEST_F(FindFreePath, NeverReturnsAnExistingEntry)
{
    fs::create_directory(folder_ / "Ordner");
    std::error_code no_links;  // the Windows build's runtime makes no symbolic links
    fs::create_symlink(folder_ / "nowhere", folder_ / "Link", no_links);
    EXPECT_EQ(find_free_path(folder_, "Ordner"), folder_ / "Ordner (2)") << "a folder is an entry";
    if (!no_links) {
        EXPECT_EQ(find_free_path(folder_, "Link"), folder_ / "Link (2)") << "a dangling link is taken: writing would follow it";
    }
    for (int n = 2; n < 60; ++n) touch("Foto (" + std::to_string(n) + ").jpg");
    touch("Foto.jpg");
    EXPECT_EQ(find_free_path(folder_, "Foto.jpg"), folder_ / "Foto (60).jpg") << "no upper limit on n";
}

}  // namespace
}  // namespace solvane
