/*
 * Checks how a proposed download path is turned into a usable file name and how a path not yet
 * taken is found for it. Tables of proposed and expected names drive download_file_name through
 * separators, unwanted characters, broken UTF-8, overlong names and names with nothing left. The
 * FindFreePath tests then create real entries in a folder of their own and check which number
 * find_free_path adds. Length limits carry a unit, UTF-8 bytes or UTF-16 units, so the same name
 * can be cut at different places.
 */
#include "core/files.h"

#include "core/utf8.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace solvane {
namespace {

namespace fs = std::filesystem;

// Two treatments meet here. White space and full stops at the ends are dropped, while unwanted
// characters inside the name become one underscore each, however many bytes they take. U+3164 does
// not count as white space, so it turns into an underscore even at the start. The names are short,
// so the limit plays no part.
TEST(DownloadFileName, KeepsAUsableName)
{
    struct Case {
        std::string_view proposed;
        std::string_view name;
        std::string_view why;
    };
    // Some literals are split, as in "\x9F" "b", because a hex escape swallows every hex digit
    // that follows: without the gap, b would become part of the escape. A z needs no gap.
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
        {"a\xC2\x85z\xC2\x9F" "b", "a_z_b", "U+0085 and U+009F are one character each"},
        {"  .. Bericht.pdf ..  ", "Bericht.pdf", "blanks and full stops around the name"},
        {".bashrc", "bashrc", "a leading full stop goes: no hidden downloads"},
        {"Bericht.pdf.", "Bericht.pdf", "a trailing full stop goes"},
        {"\xE3\x80\x80" "Bericht\xE2\x80\xAF", "Bericht", "Unicode white space at the ends"},
        {". . a . .", "a", "blanks and full stops interleaved at the ends"},
        {"M\xC3\xBCller \xE2\x82\xAC.txt", "M\xC3\xBCller \xE2\x82\xAC.txt", "valid UTF-8 is kept"},
        {"Rechnung\xE2\x80\xAE" "fdp.sh", "Rechnung_fdp.sh", "U+202E cannot turn .sh into a seeming .pdf"},
        {"a\xE2\x80\x8B" "b\xE2\x80\x8F" "c\xE2\x80\xAA" "d\xE2\x81\xA6" "e\xE2\x81\xA9" "f\xEF\xBB\xBF" "g",
         "a_b_c_d_e_f_g", "zero-width, marks, embeddings, isolates and the BOM are replaced"},
        {"a\xE2\x80\xB0" "b", "a\xE2\x80\xB0" "b", "U+2030 beside them stays"},
        {"Liste\xE2\x80\xA8" "2024.pdf", "Liste_2024.pdf", "U+2028 line separator"},
        {"\xE3\x85\xA4.exe", "_.exe", "U+3164 Hangul filler, shown as nothing"},
        {"a\xC2\xA0" "b\xE2\x80\x8A" "c\xE3\x80\x80" "d\xE2\x80\xA9" "e", "a_b_c_d_e",
         "separators other than the blank: U+00A0, U+200A, U+3000, U+2029"},
        {"a\xC2\xAD" "b\xE2\x81\xA0" "c\xE2\x81\xAA" "d\xEF\xB8\x8F" "e\xF3\xA0\x80\x81" "f\xE1\x85\x9F" "g",
         "a_b_c_d_e_f_g", "default-ignorable: soft hyphen, word joiner, U+206A, a variation selector, a tag, U+115F"},
        {"\xE3\x80\x80" "Bericht\xE2\x80\xA8", "Bericht", "white space at the ends still goes, not replaced"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(download_file_name(c.proposed, UTF8_NAME_LIMIT), c.name) << c.proposed;
    }
}

// Repeats characters of several bytes, which std::string(n, c) cannot do. A count of zero or less
// gives an empty string.
std::string repeat(std::string_view text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(DownloadFileName, ShortensALongNameKeepingItsExtensionWithinThePlatformsLimit)
{
    // Linux file systems count 255 bytes of UTF-8, Windows ones 255 UTF-16 code units.
    const std::string u = "\xC3\xBC";               // ü: two bytes, one unit
    const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600: four bytes, two units (a surrogate pair)
    struct Case {
        std::string proposed;
        FileNameLimit limit;
        std::string name;
        std::string_view why;
    };
    // The extension is kept and the stem gets the rest: 255 - 4 = 251. For ü in bytes, 251 / 2
    // leaves 125 whole characters, so the name ends at 254 bytes. 128 emoji are 256 units and are
    // cut to 127, or 254 units; in bytes, 255 / 4 leaves 63, or 252 bytes.
    const Case cases[] = {
        {std::string(300, 'a') + ".pdf", UTF8_NAME_LIMIT, std::string(251, 'a') + ".pdf", "ASCII, bytes"},
        {std::string(300, 'a') + ".pdf", UTF16_NAME_LIMIT, std::string(251, 'a') + ".pdf", "ASCII, units"},
        {std::string(255, 'b'), UTF8_NAME_LIMIT, std::string(255, 'b'), "exactly the limit stays"},
        {repeat(u, 200) + ".txt", UTF8_NAME_LIMIT, repeat(u, 125) + ".txt", "251 bytes would split a character"},
        {repeat(u, 200) + ".txt", UTF16_NAME_LIMIT, repeat(u, 200) + ".txt", "204 units fit as they are"},
        {repeat(u, 255), UTF16_NAME_LIMIT, repeat(u, 255), "255 units (510 bytes) stay whole"},
        {repeat(u, 255), UTF8_NAME_LIMIT, repeat(u, 127), "the same name in bytes"},
        {repeat(u, 256) + ".pdf", UTF16_NAME_LIMIT, repeat(u, 251) + ".pdf", "one unit over"},
        {repeat(smile, 128), UTF16_NAME_LIMIT, repeat(smile, 127), "a surrogate pair is never split"},
        {repeat(smile, 128), UTF8_NAME_LIMIT, repeat(smile, 63), "four bytes each"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(download_file_name(c.proposed, c.limit), c.name);
    }
    for (const FileNameLimit limit : {UTF8_NAME_LIMIT, UTF16_NAME_LIMIT}) {
        // The text after the full stop takes 300 bytes, more than the whole limit, so the name is
        // cut like one without an extension. It is ASCII, so bytes and units agree at 255.
        EXPECT_EQ(download_file_name(std::string(100, 'c') + "." + std::string(300, 'x'), limit).size(), 255u)
            << "an extension that alone is too long is no extension to keep";
    }
    // No room for the stem beside the extension: found by fuzzing, the default name plus the
    // extension came to 270 bytes. The name is cut whole instead, and always fits.
    const std::string e_acute = "\xC3\xA9";
    const FileNameLimit download = download_name_limit(UTF8_NAME_LIMIT);
    EXPECT_EQ(download.max, 255u - DOWNLOAD_NAME_MARGIN) << "room for the engine's own suffix";
    for (const FileNameLimit limit : {UTF8_NAME_LIMIT, UTF16_NAME_LIMIT, download}) {
        // In the first name ".xxx…" takes 254 bytes, which leaves one for an é that needs two. The
        // second and fourth lose the blanks and full stops at their ends and have no extension
        // left. The third has 249 bytes and fits the platform limits as it is.
        for (const std::string& proposed : {e_acute + "." + std::string(253, 'x'), "." + std::string(300, 'x'),
                                            std::string(245, 'a') + ".txt", " ." + std::string(260, 'y') + ". "}) {
            const std::string name = download_file_name(proposed, limit);
            // For the UTF-16 limit the decoded length stands in for the units. That holds because
            // the characters used here take one unit each; an emoji would take two.
            EXPECT_LE(limit.unit == NameUnit::Utf8Bytes ? name.size() : utf8::decode(name).size(), limit.max) << name;
            EXPECT_NE(name, DEFAULT_DOWNLOAD_NAME) << "something of the name is left";
            // The number has to fit into the limit too, with one digit or with five. Under the
            // UTF-16 limit the size is still measured in bytes, hence the factor of two: no
            // character used here takes more than two bytes per unit.
            for (std::uint64_t n : {2u, 99999u})
                EXPECT_LE(numbered_name(name, n, limit).size(), limit.unit == NameUnit::Utf8Bytes ? limit.max : 2 * limit.max);
        }
    }
    // 2 + 1 + 252 = 255 bytes: only the last x is lost, as the extension is not protected here.
    EXPECT_EQ(download_file_name(e_acute + "." + std::string(253, 'x'), UTF8_NAME_LIMIT),
              e_acute + "." + std::string(252, 'x'));
}

TEST(DownloadFileName, ReplacesInvalidUtf8)
{
    struct Case {
        std::string_view proposed;
        std::string_view name;
        std::string_view why;
    };
    // The number of replacement characters matters. E2 82 is the valid beginning of a sequence and
    // gives one. C0 never starts a character and AF cannot stand alone, which gives two. After ED
    // a second byte of A0 is not allowed, so the three bytes count one by one.
    const Case cases[] = {
        {"a\xFFz", "a\xEF\xBF\xBDz", "a byte that never starts a character"},
        {"a\xE2\x82z", "a\xEF\xBF\xBDz", "a truncated sequence is one replacement"},
        {"a\xC0\xAFz", "a\xEF\xBF\xBD\xEF\xBF\xBDz", "an overlong slash is no slash, and no separator"},
        {"a\xED\xA0\x80z", "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz", "an encoded surrogate"},
        {"Bericht\xE2", "Bericht\xEF\xBF\xBD", "cut off at the end"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(download_file_name(c.proposed, UTF8_NAME_LIMIT), c.name);
    }
}

TEST(DownloadFileName, FallsBackWhenNothingIsLeft)
{
    // Each of these comes down to an empty name: either nothing follows the last separator, or the
    // last component holds only full stops and white space, here also U+00A0 and U+2003.
    const std::string_view proposed[] = {"", "/", "/tmp/..", "/tmp/../", "...", " . . ", "\xC2\xA0.\xE2\x80\x83", "x/\\"};
    for (const auto text : proposed) {
        SCOPED_TRACE(text);
        // The expected name is written out, so a changed fallback name fails here.
        EXPECT_EQ(download_file_name(text, UTF8_NAME_LIMIT), "Solvane-Download");
        EXPECT_EQ(download_file_name(text, UTF16_NAME_LIMIT), "Solvane-Download");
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
        // With an error code remove_all does not throw, so a failed clean-up does not fail the
        // test.
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    // The stream is a temporary, so the file is closed when the statement ends.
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
    // Counting starts at 2, the unnumbered name being the first. Unlike download_file_name,
    // find_free_path leaves the leading full stop of .bashrc alone.
    const Case cases[] = {
        {"Neu.pdf", "Neu.pdf", "a free name is used as it is"},
        {"Bericht.pdf", "Bericht (3).pdf", "skips every taken number"},
        {"Liste", "Liste (2)", "no extension"},
        {".bashrc", ".bashrc (2)", "a full stop only at the start is no extension"},
        {"archiv.tar.gz", "archiv.tar (2).gz", "split at the last full stop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(find_free_path(folder_, c.name, UTF8_NAME_LIMIT), folder_ / c.free);
    }
}

TEST_F(FindFreePath, ANumberedLongNameStillFits)
{
    // 251 + 4 = 255 fills the limit exactly. The suffix " (2)" needs 4 more, so the stem is cut to
    // 247 and the extension stays.
    const std::string name = std::string(251, 'a') + ".pdf";
    touch(name);
    for (const FileNameLimit limit : {UTF8_NAME_LIMIT, UTF16_NAME_LIMIT})
        EXPECT_EQ(find_free_path(folder_, name, limit), folder_ / (std::string(247, 'a') + " (2).pdf"));
}

TEST_F(FindFreePath, NeverReturnsAnExistingEntry)
{
    fs::create_directory(folder_ / "Ordner");
    std::error_code no_links;  // the Windows build's runtime makes no symbolic links
    // "nowhere" is never created, so the link dangles. Where links cannot be made, no_links is set
    // and the check on "Link" is skipped, as that name would then be free.
    fs::create_symlink(folder_ / "nowhere", folder_ / "Link", no_links);
    EXPECT_EQ(find_free_path(folder_, "Ordner", UTF8_NAME_LIMIT), folder_ / "Ordner (2)") << "a folder is an entry";
    if (!no_links) {
        EXPECT_EQ(find_free_path(folder_, "Link", UTF8_NAME_LIMIT), folder_ / "Link (2)") << "a dangling link is taken: writing would follow it";
    }
    // Takes the numbers 2 to 59, so 60 is the first one free once the plain name is taken as well.
    for (int n = 2; n < 60; ++n) touch("Foto (" + std::to_string(n) + ").jpg");
    touch("Foto.jpg");
    EXPECT_EQ(find_free_path(folder_, "Foto.jpg", UTF8_NAME_LIMIT), folder_ / "Foto (60).jpg") << "no upper limit on n";
}

}  // namespace
}  // namespace solvane
