// The preset file as the Linux shell reads it: the file at a path the test chooses (the real
// one, /etc/solvane-desktop/voreinstellung.json, is proven end to end in a private mount).
#include "shell/linux/preset.h"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "temp_dir.h"

namespace solvane {
namespace {

using testing::TempDir;
using testing::write_file;

// A missing preset is a success holding an empty optional, not an error, hence the two checks:
// found for the reading, *found for the preset.
TEST(PresetFile, NoFileOrFolderMeansNoPreset)
{
    TempDir dir;
    for (const auto& path : {dir / "voreinstellung.json", dir / "fehlt/voreinstellung.json"}) {
        const auto found = read_preset_file(path);
        ASSERT_TRUE(found) << found.error();
        EXPECT_FALSE(*found) << path;
    }
    // With a plain file where a folder should be, the system reports "not a directory" instead of
    // "no such file", and both must count as no preset.
    write_file(dir / "datei", "");
    const auto under_a_file = read_preset_file(dir / "datei/voreinstellung.json");
    ASSERT_TRUE(under_a_file);
    EXPECT_FALSE(*under_a_file);
}

TEST(PresetFile, ReadsThePreset)
{
    TempDir dir;
    write_file(dir / "voreinstellung.json", R"({"cockpit": "meinbetrieb", "betrieb_festgelegt": true, "autostart": false})");
    const auto found = read_preset_file(dir / "voreinstellung.json");
    ASSERT_TRUE(found && *found);
    // The two booleans differ, so a mix-up of betrieb_festgelegt and autostart would show.
    EXPECT_EQ(**found, (Preset{"meinbetrieb", true, false}));
}

TEST(PresetFile, WhatCannotBeUsedIsNamedWithThePlace)
{
    TempDir dir;
    const auto file = dir / "voreinstellung.json";
    struct Case {
        std::function<void()> make;
        std::string reason;
        std::string_view why;
    };
    // The lambdas hold file by reference and run later in the loop. In the broken JSON the comma
    // is character 16 and the closing brace 17, the column reported. The oversized file is one
    // byte over the limit. Opening a FIFO for reading normally blocks until a writer comes, so a
    // reader that waited would hang this test.
    const Case cases[] = {
        {[&] { write_file(file, "{\"autostart\": \"ja\"}"); },
         file.string() + " \u201Eautostart\u201C muss true oder false sein", "a wrong type"},
        {[&] { write_file(file, "{\"cockpit\": \"a\",}"); }, file.string() + " ist kein gültiges JSON (Zeile 1, Spalte 17)",
         "broken JSON"},
        {[&] { write_file(file, std::string(MAX_PRESET_BYTES + 1, ' ')); },
         file.string() + " ist größer als 64 KiB", "too large"},
        {[&] { std::filesystem::create_directory(file); }, file.string() + " ist keine gewöhnliche Datei", "a folder"},
        {[&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, file.string() + " ist keine gewöhnliche Datei",
         "a FIFO, which must not hold up the start"},
        {[&] { std::filesystem::create_symlink(file, file); },
         file.string() + " lässt sich nicht lesen: Too many levels of symbolic links",
         "a file that cannot be opened (also for root, which any access right lets through)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // Each case puts another kind of entry at the same path, and mkfifo or create_symlink
        // would fail on one left behind. remove_all accepts a missing path and removes a link
        // itself, not its target.
        std::filesystem::remove_all(file);
        c.make();
        const auto found = read_preset_file(file);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), c.reason);
    }
}

}  // namespace
}  // namespace solvane
