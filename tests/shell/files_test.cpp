// The Linux file primitives' own rules: download names within what the file system takes.
#include "shell/files.h"

#include <gtest/gtest.h>

#include <fstream>

#include "temp_dir.h"

namespace solvane::platform {
namespace {

TEST(LinuxFiles, ADownloadNameAtTheLimitCanBeCreated)
{
    // 255 bytes: "ü" counts two, so 300 of them are cut to 125 and the extension.
    std::string umlauts;
    for (int i = 0; i < 300; ++i) umlauts += "\xC3\xBC";
    const auto name = download_file_name(umlauts + ".pdf", file_name_limit());
    EXPECT_EQ(name.size(), 254u);
    testing::TempDir dir;
    EXPECT_TRUE(std::ofstream(dir / name).good()) << "the file system takes the name";
    EXPECT_FALSE(std::ofstream(dir / (std::string(256, 'a'))).good()) << "one byte more it would not";
}

}  // namespace
}  // namespace solvane::platform
