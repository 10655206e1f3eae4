/*
 * Runs the helpers that replace, read and move files against a real file system and checks what is
 * left on disk. The ReplaceFile fixture gives its tests a folder of their own; they plant links,
 * leftovers or blocking folders there, call replace_file or move_into_free_path, and then compare
 * contents, permission bits and directory listings. read_regular_file and UniqueFd are tested
 * outside the fixture with their own set-up. The tests rely on POSIX calls such as mkfifo, stat
 * and socketpair.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

namespace solvane {
namespace {

namespace fs = std::filesystem;

// The random number in the folder name keeps runs at the same time apart. A failed ASSERT only
// returns from the test body, so TearDown still removes the folder.
class ReplaceFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / ("solvane-file-io-test-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Returns the raw bytes. A file that cannot be opened gives an empty string, so only a
    // comparison with non-empty text also proves that the file exists.
    static std::string read(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // Lists one level only. directory_iterator promises no order, so the names are sorted before
    // they are compared with a literal list.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder_)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path folder_;
};

TEST_F(ReplaceFile, WritesThroughAFreshTemporaryFileAndLeavesNoneBehind)
{
    // The folder "unter" does not exist yet, so the first call has to create it; its mode is
    // checked further down.
    const auto file = folder_ / "unter/mimeapps.list";
    ASSERT_TRUE(replace_file(file, "alt\n"));
    std::vector<std::string> temps;
    // The callback looks into the folder at the Rename step, when the temporary file must still
    // stand beside the old one. With no fixed temporary name given, the name is generated, so the
    // test can only find it by listing.
    ASSERT_TRUE(replace_file(file, "neu\n", {}, [&](FileStep step) {
        if (step != FileStep::Rename) return;
        for (const auto& entry : fs::directory_iterator(file.parent_path()))
            if (entry.path() != file) temps.push_back(entry.path().filename().string());
    }));
    EXPECT_EQ(read(file), "neu\n");
    ASSERT_EQ(temps.size(), 1u) << "exactly one temporary file before the rename";
    EXPECT_TRUE(temps[0].starts_with(".mimeapps.list.")) << temps[0];
    EXPECT_FALSE(fs::exists(file.parent_path() / temps[0])) << "renamed away";
    struct stat info{};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "the user's alone unless asked otherwise";
    ASSERT_EQ(::stat(file.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "a folder made for it is the user's alone";

    // The file already exists with mode 0600 here, so this also shows that a replacement takes the
    // mode asked for and not the one of the file it replaces.
    ASSERT_TRUE(replace_file(file, "offen\n", {}, {}, 0644));
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "a mode asked for is given whatever the umask";
}

TEST_F(ReplaceFile, APlantedLinkIsNeverWrittenThrough)
{
    // A link at the temporary name, to a file of the user's, and one at the file itself.
    const auto victim = folder_ / "opfer.txt";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before anything reads it.
    std::ofstream(victim) << "wertvoll";
    const auto file = folder_ / "einstellungen.json";
    fs::create_symlink(victim, folder_ / "einstellungen.json.neu");
    ASSERT_TRUE(replace_file(file, "{}", "einstellungen.json.neu"));
    EXPECT_EQ(read(victim), "wertvoll") << "the link's target is untouched";
    EXPECT_FALSE(fs::is_symlink(file)) << "the file is a file of its own, not the link renamed into place";
    EXPECT_EQ(read(file), "{}");
    // Two names, not three: the planted link at the temporary name has gone as well.
    EXPECT_EQ(names(), (std::vector<std::string>{"einstellungen.json", "opfer.txt"}));

    fs::remove(file);
    fs::create_symlink(victim, file);
    ASSERT_TRUE(replace_file(file, "neu", "einstellungen.json.neu"));
    EXPECT_EQ(read(victim), "wertvoll") << "a link at the file itself is replaced, not followed";
    EXPECT_FALSE(fs::is_symlink(file));

    fs::create_symlink(folder_ / "nirgends", folder_ / "einstellungen.json.neu");
    ASSERT_TRUE(replace_file(file, "wieder", "einstellungen.json.neu"));
    EXPECT_FALSE(fs::exists(folder_ / "nirgends")) << "a dangling link creates nothing at its target";
}

TEST(ReadRegularFile, OnlyARegularFileIsRead)
{
    const fs::path folder = fs::temp_directory_path() / ("solvane-read-test-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder);
    std::ofstream(folder / "datei") << "inhalt";
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that merely
    // opened the path would hang this test, not fail it.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    fs::create_symlink(folder / "datei", folder / "link");
    using Result = std::variant<std::string, ReadError>;
    struct Case { std::string path; std::size_t max; Result result; std::string_view why; };
    // "inhalt" has 6 bytes: a limit of 100 leaves the size out of play, and a limit of 5 is one
    // too few.
    const Case cases[] = {
        {"datei", 100, std::string("inhalt"), "a file"},
        {"link", 100, std::string("inhalt"), "a link to a file (a dotfile set-up)"},
        {"datei", 5, ReadError::TooLarge, "over the limit"},
        {"fehlt", 100, ReadError::Missing, "missing"},
        {"fifo", 100, ReadError::NotRegular, "a FIFO without a writer: refused at once, never waited on"},
        {".", 100, ReadError::NotRegular, "a folder"},
        {"/dev/zero", 1 << 20, ReadError::NotRegular, "a device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto read = read_regular_file(c.path.starts_with('/') ? fs::path(c.path) : folder / c.path, c.max);
        // Content and error go into one variant, so a single comparison checks both which kind
        // came back and its value.
        const Result got = read ? Result(*read) : Result(read.error());
        EXPECT_EQ(got, c.result);
    }
    fs::remove_all(folder);
}

TEST_F(ReplaceFile, AFinishedFileMovesToAFreeNameAndReplacesNothing)
{
    const auto incoming = folder_ / ".privat";
    fs::create_directory(incoming);
    std::ofstream(folder_ / "Bericht.pdf") << "alt";
    fs::create_symlink(folder_ / "nirgends", folder_ / "Bericht (2).pdf");  // a dangling link counts as taken
    std::ofstream(incoming / "Bericht.pdf") << "neu";
    // "Bericht.pdf" and "Bericht (2).pdf" are taken, so the count reaches 3. A check that followed
    // links would see nothing behind the dangling one and settle on 2.
    const auto moved = move_into_free_path(incoming / "Bericht.pdf", folder_, "Bericht.pdf", UTF8_NAME_LIMIT);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, folder_ / "Bericht (3).pdf");
    EXPECT_EQ(read(folder_ / "Bericht.pdf"), "alt");
    EXPECT_EQ(read(*moved), "neu");
    EXPECT_FALSE(fs::exists(folder_ / "nirgends"));
    EXPECT_FALSE(fs::exists(incoming / "Bericht.pdf"));

    EXPECT_FALSE(move_into_free_path(incoming / "fehlt", folder_, "x", UTF8_NAME_LIMIT)) << "nothing to move";
}

TEST_F(ReplaceFile, AFixedTemporaryNameIsReusedAndAFailureKeepsTheOldFile)
{
    const auto file = folder_ / "einstellungen.json";
    std::ofstream(folder_ / "einstellungen.json.neu") << "halb";  // left from an earlier crash
    ASSERT_TRUE(replace_file(file, "eins", "einstellungen.json.neu"));
    EXPECT_EQ(names(), std::vector<std::string>{"einstellungen.json"});

    // A folder with something in it can be removed neither by unlink nor by rmdir, so the name
    // stays occupied.
    fs::create_directories(folder_ / "einstellungen.json.neu/x");  // the temporary name cannot be cleared
    const auto failed = replace_file(file, "zwei", "einstellungen.json.neu");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().step, FileStep::OpenTemp);
    EXPECT_EQ(failed.error().path, folder_ / "einstellungen.json.neu");
    EXPECT_FALSE(failed.error().reason.empty());
    EXPECT_EQ(read(file), "eins");

    std::ofstream(folder_ / "blockiert") << "a file where the folder should be";
    // The error must name the folder that could not be made, not the file asked for.
    const auto blocked = replace_file(folder_ / "blockiert/datei", "x");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().step, FileStep::CreateFolder);
    EXPECT_EQ(blocked.error().path, folder_ / "blockiert");
}

TEST(UniqueFd, ClosesOnceAndHandsOver)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ::close(fds[0]);
    // Its peer is closed by now, so sending on this end fails with EPIPE and by default raises
    // SIGPIPE, which would end the whole test program.
    UniqueFd first(fds[1]);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first);
    ASSERT_TRUE(second);
    EXPECT_FALSE(write_all(second.get(), "x", WriteTo::Socket)) << "no reader: an error, not SIGPIPE";
    EXPECT_EQ(second.reset(), 0);
    // fcntl fails on a number that is no longer open. Nothing may open a descriptor between the
    // reset and this line, since the system could hand out the same number again.
    EXPECT_EQ(::fcntl(fds[1], F_GETFD), -1) << "closed";
    EXPECT_EQ(second.reset(), 0) << "nothing left to close";
}

}  // namespace
}  // namespace solvane
