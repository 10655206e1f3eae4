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
#include <vector>

#include <gtest/gtest.h>

namespace solvane {
namespace {

namespace fs = std::filesystem;

class ReplaceFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() / ("solvane-file-io-test-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    static std::string read(const fs::path& file)
    {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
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
    const auto file = folder_ / "unter/mimeapps.list";
    ASSERT_TRUE(replace_file(file, "alt\n"));
    std::vector<std::string> temps;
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
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "readable by others, like a file written with 0644 under umask 022";
}

TEST_F(ReplaceFile, AFixedTemporaryNameIsReusedAndAFailureKeepsTheOldFile)
{
    const auto file = folder_ / "einstellungen.json";
    std::ofstream(folder_ / "einstellungen.json.neu") << "halb";  // left from an earlier crash
    ASSERT_TRUE(replace_file(file, "eins", "einstellungen.json.neu"));
    EXPECT_EQ(names(), std::vector<std::string>{"einstellungen.json"});

    fs::create_directories(folder_ / "einstellungen.json.neu/x");  // the temporary file cannot be opened
    const auto failed = replace_file(file, "zwei", "einstellungen.json.neu");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().step, FileStep::OpenTemp);
    EXPECT_EQ(failed.error().path, folder_ / "einstellungen.json.neu");
    EXPECT_FALSE(failed.error().reason.empty());
    EXPECT_EQ(read(file), "eins");

    std::ofstream(folder_ / "blockiert") << "a file where the folder should be";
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
    UniqueFd first(fds[1]);
    UniqueFd second(std::move(first));
    EXPECT_FALSE(first);
    ASSERT_TRUE(second);
    EXPECT_FALSE(write_all(second.get(), "x", WriteTo::Socket)) << "no reader: an error, not SIGPIPE";
    EXPECT_EQ(second.reset(), 0);
    EXPECT_EQ(::fcntl(fds[1], F_GETFD), -1) << "closed";
    EXPECT_EQ(second.reset(), 0) << "nothing left to close";
}

}  // namespace
}  // namespace solvane
