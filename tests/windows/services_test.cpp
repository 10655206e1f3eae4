// The Windows services under Wine against the real registry, known folders and random
// source of the test's own Wine prefix. Registry tests use keys and names of their own, so
// runs in parallel do not meet.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "shell/random.h"
#include "shell/windows/autostart.h"
#include "shell/windows/folders.h"
#include "shell/windows/handles.h"
#include "shell/windows/link_scheme.h"
#include "shell/windows/reveal.h"
#include "temp_folder.h"

namespace solvane::windows {
namespace {

// Calls the random, folder, autostart, link scheme and reveal functions and checks what they leave
// in the system. Registry results are read back with plain Win32 calls: query fetches a value's
// type and raw bytes, as_string turns them into text, while set_value and create_key prepare
// states under HKEY_CURRENT_USER. Names get the process id and the tick count appended, as in
// Autostart-1234-567890, so two calls with the same base within one tick give the same name. Tests
// that write to the registry remove their keys or values at the end.
std::wstring unique(std::wstring_view base)
{
    return std::wstring(base) + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
}

struct RegistryValue {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
};

std::optional<RegistryValue> query(HKEY root, const std::wstring& key, const wchar_t* name)
{
    UniqueKey open;
    // A missing key and a missing value both come back as nullopt; a value that exists but is
    // empty does not. A null `name` reads the key's default value.
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE, open.put()) != ERROR_SUCCESS) return std::nullopt;
    DWORD size = 0;
    RegistryValue value;
    // Asked without a buffer, the call gives only type and size in bytes; the second call then
    // fills a buffer of that size.
    if (RegQueryValueExW(open.get(), name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
    value.data.resize(size);
    if (RegQueryValueExW(open.get(), name, nullptr, &value.type, value.data.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

std::wstring as_string(const RegistryValue& value)
{
    // The size is in bytes and usually counts the closing zero: "ab" stored in 6 bytes gives 3
    // characters, and the loop below drops the last.
    std::wstring text(reinterpret_cast<const wchar_t*>(value.data.data()), value.data.size() / sizeof(wchar_t));
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

void set_value(const std::wstring& key, const std::wstring& name, DWORD type, const void* data, DWORD size)
{
    UniqueKey open;
    // ASSERT_EQ returns from the function it stands in, which must therefore return void. The key
    // is created if it is missing and opened if it exists.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, open.put(),
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(open.get(), name.c_str(), 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
}

void create_key(const std::wstring& key)
{
    UniqueKey open;
    // Missing parent keys are created along with it, and an existing key keeps its values, so this
    // may also be called on the real Run key.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, open.put(),
                              nullptr),
              ERROR_SUCCESS);
}

TEST(WindowsRandom, FillsEveryByteAndNeverRepeats)
{
    // Wine 8 has no ProcessPrng (no bcryptprimitives.dll): this runs the BCryptGenRandom fallback there.
    const bool has_process_prng = GetProcAddress(LoadLibraryW(L"bcryptprimitives.dll"), "ProcessPrng") != nullptr;
    RecordProperty("ProcessPrng", has_process_prng ? "present" : "missing: BCryptGenRandom served");
    std::set<std::vector<std::uint8_t>> seen;
    for (int i = 0; i < 16; ++i) {
        std::vector<std::uint8_t> bytes(32);
        ASSERT_TRUE(platform::random_bytes(bytes));
        // insert reports false for a block seen before; with 32 random bytes a repeat by chance is
        // practically impossible.
        EXPECT_TRUE(seen.insert(bytes).second);
    }
    // 1,048,576 bytes hold about 1,048,576 / 256 = 4096 zeros, with a standard deviation of about
    // 64, so both bounds lie some 17 deviations away. The buffer starts as zeros: a stretch of a
    // few thousand bytes left unfilled would push the count over 5200.
    std::vector<std::uint8_t> large(1 << 20, 0);
    ASSERT_TRUE(platform::random_bytes(large));
    EXPECT_GT(std::count(large.begin(), large.end(), 0), 3000);  // ~4096 expected
    EXPECT_LT(std::count(large.begin(), large.end(), 0), 5200);
}

TEST(WindowsFolders, KnownFoldersWithTheIdentifier)
{
    const std::filesystem::path roaming = _wgetenv(L"APPDATA");
    const std::filesystem::path local = _wgetenv(L"LOCALAPPDATA");
    ASSERT_FALSE(roaming.empty());
    ASSERT_FALSE(local.empty());
    EXPECT_EQ(config_folder("com.solvane.desktop"), roaming / L"com.solvane.desktop");
    EXPECT_EQ(log_folder("com.solvane.desktop"), local / L"com.solvane.desktop" / L"logs");
    EXPECT_EQ(placement_file("com.solvane.desktop", ".window-state.json"),
              roaming / L"com.solvane.desktop" / L".window-state.json");
    // Users can move this folder, so there is no fixed path to compare with.
    const auto downloads = download_folder();
    ASSERT_TRUE(downloads);
    EXPECT_TRUE(downloads->is_absolute());
    // Without an identifier there must be no folder at all, not the bare roaming folder.
    EXPECT_EQ(config_folder(""), std::nullopt);
}

// What the Windows entry holds: name, program, arguments.
platform::AutostartEntry windows_entry(std::string name, std::filesystem::path program)
{
    platform::AutostartEntry entry;
    entry.name = std::move(name);
    entry.program = std::move(program);
    entry.arguments = {"--autostart"};
    return entry;
}

// The start entry, on keys of the test's own that stand in for Run and StartupApproved\Run.
class WindowsAutostart : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = unique(L"Software\\SolvaneTest\\Autostart-");
        keys.run = root + L"\\Run";
        keys.approved = root + L"\\StartupApproved\\Run";
        // enable_autostart does not create a missing Run key (see MissingKeys), so it has to exist
        // before a test enables anything.
        create_key(keys.run);
        create_key(keys.approved);
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, root.c_str()); }

    // The value's name is the entry's name; both readers must keep matching `entry` below.
    std::optional<RegistryValue> run_value() { return query(HKEY_CURRENT_USER, keys.run, L"Solvane"); }
    std::optional<RegistryValue> approval() { return query(HKEY_CURRENT_USER, keys.approved, L"Solvane"); }

    std::wstring root;
    AutostartKeys keys;
    // The spaces in the path matter: they make the quotes in the expected command necessary.
    platform::AutostartEntry entry = windows_entry("Solvane", L"C:\\Program Files\\Solvane Desktop\\solvane.exe");
};

TEST_F(WindowsAutostart, EnableWritesTheQuotedCommandAndTheApproval)
{
    EXPECT_EQ(run_command(entry), L"\"C:\\Program Files\\Solvane Desktop\\solvane.exe\" --autostart");
    ASSERT_TRUE(enable_autostart(entry, keys));
    const auto run = run_value();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(as_string(*run), L"\"C:\\Program Files\\Solvane Desktop\\solvane.exe\" --autostart");
    const auto approved = approval();
    ASSERT_TRUE(approved);
    EXPECT_EQ(approved->type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(approved->data, (std::vector<BYTE>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(autostart_enabled(entry, keys), true);
}

TEST_F(WindowsAutostart, SwitchedOffInTheStartupListReadsDisabledUntilEnabledAgain)
{
    ASSERT_TRUE(enable_autostart(entry, keys));
    // Task Manager switches an entry off with 0x03 and a FILETIME in the last 8 bytes.
    const BYTE switched_off[12] = {3, 0, 0, 0, 0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0x01};
    set_value(keys.approved, L"Solvane", REG_BINARY, switched_off, sizeof switched_off);
    // The Run value alone would count as enabled; the nonzero time stamp in the approval overrules
    // it.
    EXPECT_EQ(autostart_enabled(entry, keys), false);
    ASSERT_TRUE(run_value());  // the Run value stays

    ASSERT_TRUE(enable_autostart(entry, keys));
    // Enabling overwrites the whole approval, so the time stamp from switching off is gone.
    EXPECT_EQ(approval()->data, (std::vector<BYTE>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(autostart_enabled(entry, keys), true);
}

TEST_F(WindowsAutostart, DisableTwiceRestoresTheRegistryButKeepsTheApproval)
{
    ASSERT_TRUE(enable_autostart(entry, keys));
    ASSERT_TRUE(disable_autostart(entry, keys));
    EXPECT_FALSE(run_value());
    EXPECT_TRUE(approval());
    // The approval left behind still allows the start; the answer is false because the Run value
    // is missing.
    EXPECT_EQ(autostart_enabled(entry, keys), false);
    EXPECT_TRUE(disable_autostart(entry, keys));  // already missing: no error
}

TEST_F(WindowsAutostart, ApprovalRulesAndValueTypes)
{
    // An approval blocks the start only if it has at least 8 bytes and one of its last 8 is not
    // zero. The first byte does not decide: 3 followed by eleven zeros allows, 2 with a final 1
    // blocks.
    const struct {
        std::vector<std::uint8_t> value;
        bool allows;
        const char* why;
    } approvals[] = {
        {{}, true, "empty value"},
        {{3, 1, 2, 3, 4, 5, 6}, true, "shorter than 8 bytes"},
        {{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, "enabled as written"},
        {{3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, "only the last 8 bytes count"},
        {{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false, "a time stamp's last byte"},
        {{0, 0, 0, 0, 0, 0, 0, 1}, false, "exactly 8 bytes, not all zero"},
    };
    for (const auto& c : approvals) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(approval_allows(c.value), c.allows);
    }

    const std::wstring command = run_command(entry);
    // In bytes, with the closing zero: a command of 10 characters gives (10 + 1) × 2 = 22.
    const DWORD size = static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t));
    set_value(keys.run, L"Solvane", REG_EXPAND_SZ, command.c_str(), size);
    // No approval was written in this test, so the type of the Run value alone decides.
    EXPECT_EQ(autostart_enabled(entry, keys), true) << "REG_EXPAND_SZ is a string type";
    const DWORD number = 1;
    set_value(keys.run, L"Solvane", REG_DWORD, &number, sizeof number);
    EXPECT_EQ(autostart_enabled(entry, keys), false) << "a REG_DWORD is no start entry";
}

TEST_F(WindowsAutostart, MissingKeys)
{
    // No StartupApproved key: enabling still succeeds and the entry counts as approved.
    RegDeleteTreeW(HKEY_CURRENT_USER, (root + L"\\StartupApproved").c_str());
    ASSERT_TRUE(enable_autostart(entry, keys));
    EXPECT_EQ(autostart_enabled(entry, keys), true);
    // Enabling did not bring the deleted key back.
    EXPECT_FALSE(approval());

    // No Run key: it is not created; enabling and reading fail.
    RegDeleteTreeW(HKEY_CURRENT_USER, keys.run.c_str());
    EXPECT_FALSE(enable_autostart(entry, keys));
    EXPECT_FALSE(autostart_enabled(entry, keys));
    EXPECT_FALSE(query(HKEY_CURRENT_USER, keys.run, L"Solvane"));
}

TEST(WindowsAutostartSystemKeys, RoundTripOnTheRealRunKey)
{
    // The real keys of the prefix; a fresh Wine prefix may lack Run, which Windows always has.
    const AutostartKeys keys;
    create_key(keys.run);
    create_key(keys.approved);
    // A name of its own keeps the round trip away from other entries in the shared Run key.
    const auto entry = windows_entry(narrow(unique(L"SolvaneTest-")), L"C:\\Solvane\\solvane.exe");
    ASSERT_TRUE(platform::enable_autostart(entry));
    EXPECT_EQ(platform::autostart_enabled(entry), true);
    ASSERT_TRUE(platform::disable_autostart(entry));
    EXPECT_EQ(platform::autostart_enabled(entry), false);
    // Disabling keeps the approval, so it is removed by hand: only this one value, as the key is
    // shared with other programs.
    UniqueKey approved;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, keys.approved.c_str(), 0, KEY_SET_VALUE, approved.put()) == ERROR_SUCCESS)
        RegDeleteValueW(approved.get(), widen(entry.name).c_str());
}

TEST(WindowsLinkScheme, WritesTheUrlProtocolAndTheQuotedOpenCommand)
{
    const std::wstring classes = unique(L"Software\\SolvaneTest\\Classes-");
    const std::filesystem::path program = L"C:\\Program Files\\Solvane Desktop\\solvane.exe";
    // The quotes around %1 keep a link with spaces together as one argument.
    EXPECT_EQ(open_command(program), L"\"C:\\Program Files\\Solvane Desktop\\solvane.exe\" \"%1\"");
    ASSERT_TRUE(register_link_schemes(program, "Solvane", {"solvane"}, classes));
    ASSERT_TRUE(register_link_schemes(program, "Solvane", {"solvane"}, classes)) << "rewritten at every start";
    const std::wstring key = classes + L"\\solvane";
    const auto protocol = query(HKEY_CURRENT_USER, key, L"URL Protocol");
    // The value is empty but has to exist, since its presence marks the key as a link scheme;
    // query tells the two cases apart.
    ASSERT_TRUE(protocol);
    EXPECT_EQ(protocol->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(as_string(*protocol), L"");
    EXPECT_EQ(as_string(*query(HKEY_CURRENT_USER, key, nullptr)), L"URL:Solvane");
    const auto command = query(HKEY_CURRENT_USER, key + L"\\shell\\open\\command", nullptr);
    ASSERT_TRUE(command);
    EXPECT_EQ(as_string(*command), L"\"C:\\Program Files\\Solvane Desktop\\solvane.exe\" \"%1\"");
    RegDeleteTreeW(HKEY_CURRENT_USER, classes.c_str());
}

TEST(WindowsLinkScheme, UserClassesUnderTheRealKey)
{
    // On Windows HKEY_CLASSES_ROOT shows HKCU\Software\Classes merged in; Wine 8 does not
    // merge them, so this checks HKCU and only reports what HKCR shows.
    const std::string scheme = narrow(unique(L"solvane-test-"));
    // Without a fourth argument the entries go below the user's real Software\Classes.
    ASSERT_TRUE(register_link_schemes(L"C:\\Solvane\\solvane.exe", "Solvane", {scheme}));
    const std::wstring key = L"Software\\Classes\\" + widen(scheme);
    EXPECT_TRUE(query(HKEY_CURRENT_USER, key + L"\\shell\\open\\command", nullptr));
    const bool merged = query(HKEY_CLASSES_ROOT, widen(scheme) + L"\\shell\\open\\command", nullptr).has_value();
    // Goes into the test report only; neither answer fails the test.
    RecordProperty("HKCR merges the user's classes", merged ? "yes" : "no (Wine)");
    // Deletes the scheme's own key, never Software\Classes above it, which holds the user's other
    // entries.
    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
}

TEST(WindowsReveal, AMissingFileShowsNothing)
{
    TempFolder folder;
    // Nothing creates this file, and reveal_file has to say so by returning false.
    EXPECT_FALSE(reveal_file(folder.path() / "fehlt.pdf"));
}

}  // namespace
}  // namespace solvane::windows
