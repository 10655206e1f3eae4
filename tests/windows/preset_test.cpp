// The preset on Windows under Wine: policy values in HKEY_LOCAL_MACHINE as group policy writes
// them. The table uses keys of its own; one test writes the real policy key with reg.exe, as an
// administrator's script would, and reads it back through the program's own reading.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/windows/handles.h"
#include "shell/windows/preset.h"

namespace solvane::windows {
namespace {

// The process id keeps parallel runs apart. The tick count moves in steps of several milliseconds,
// so two calls in a row can give the same name; the tests therefore delete their key before the
// next case.
std::wstring unique_key()
{
    return L"Software\\SolvaneTest\\Preset" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(GetTickCount64());
}

// `type` decides which member is written: `number` for REG_DWORD, `text` for the rest.
struct Value {
    std::wstring name;
    DWORD type;
    std::wstring text;  // REG_SZ, REG_EXPAND_SZ
    DWORD number = 0;   // REG_DWORD
};

// Creates the key if it is missing and opens it otherwise, so several values can go into one key
// by repeated calls. A failed ASSERT leaves only this function; the calling test goes on.
void write(const std::wstring& key, const Value& value)
{
    UniqueKey open;
    // The 64-bit view is named explicitly, so a 32-bit build is not redirected to its separate
    // part of Software.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                              open.put(), nullptr),
              ERROR_SUCCESS);
    LSTATUS status = ERROR_SUCCESS;
    if (value.type == REG_DWORD) {
        status = RegSetValueExW(open.get(), value.name.c_str(), 0, REG_DWORD,
                                reinterpret_cast<const BYTE*>(&value.number), sizeof value.number);
    } else {
        // The registry counts bytes and expects the closing NUL to be included: "Müller" has 6
        // units and is written as 7 * 2 = 14 bytes.
        status = RegSetValueExW(open.get(), value.name.c_str(), 0, value.type,
                                reinterpret_cast<const BYTE*>(value.text.c_str()),
                                static_cast<DWORD>((value.text.size() + 1) * sizeof(wchar_t)));
    }
    ASSERT_EQ(status, ERROR_SUCCESS);
}

TEST(WindowsPreset, NoKeyMeansNoPreset)
{
    // The result has two layers: the outer one tells a failed reading from a good one, the inner
    // one is empty when there is no key.
    const auto found = read_preset_key(HKEY_LOCAL_MACHINE, unique_key());
    ASSERT_TRUE(found) << found.error();
    EXPECT_FALSE(*found);
}

TEST(WindowsPreset, ValuesAloneAndTogether)
{
    struct Case {
        std::vector<Value> values;
        Preset expected;
        const char* why;
    };
    // Expected values stand in the order cockpit, fixed, autostart. A missing autostart stays
    // nullopt and differs from 0, which forces it off; betrieb_festgelegt has no such third state,
    // so 0 equals missing.
    const Case cases[] = {
        {{}, {}, "an empty key"},
        {{{L"cockpit", REG_SZ, L"M\u00FCller"}}, {"M\u00FCller", false, std::nullopt}, "a cockpit, as UTF-8"},
        {{{L"betrieb_festgelegt", REG_DWORD, L"", 1}}, {std::nullopt, true, std::nullopt}, "fixed"},
        {{{L"betrieb_festgelegt", REG_DWORD, L"", 0}}, {}, "not fixed"},
        {{{L"autostart", REG_DWORD, L"", 1}}, {std::nullopt, false, true}, "forced on"},
        {{{L"autostart", REG_DWORD, L"", 0}}, {std::nullopt, false, false}, "forced off"},
        {{{L"cockpit", REG_SZ, L"https://meinbetrieb.solvane.de/einladung?code=x"},
          {L"betrieb_festgelegt", REG_DWORD, L"", 1},
          {L"autostart", REG_DWORD, L"", 0},
          {L"Kommentar", REG_SZ, L"von der Gruppenrichtlinie"}},
         {"https://meinbetrieb.solvane.de/einladung?code=x", true, false}, "all three, another value ignored"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const std::wstring key = unique_key();
        for (const auto& value : c.values) write(key, value);
        // Without values write() is never called, so the key is made here. An existing empty key
        // gives a default Preset, unlike a missing one, which gives none.
        if (c.values.empty()) {
            UniqueKey open;
            ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                                      nullptr, open.put(), nullptr),
                      ERROR_SUCCESS);
        }
        const auto found = read_preset_key(HKEY_LOCAL_MACHINE, key);
        // Removed before the assertions, because a failed ASSERT returns at once and would leave
        // the key behind.
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
        ASSERT_TRUE(found) << found.error();
        ASSERT_TRUE(*found);
        EXPECT_EQ(**found, c.expected);
    }
}

TEST(WindowsPreset, WrongTypesAreNamed)
{
    struct Case {
        Value value;
        std::string reason;  // after the key's name
    };
    // REG_EXPAND_SZ is refused although it holds text, the text "1" does not pass for a number,
    // and 2 is of the right type but out of range.
    const Case cases[] = {
        {{L"cockpit", REG_DWORD, L"", 1}, ": \u201Ecockpit\u201C muss REG_SZ sein"},
        {{L"cockpit", REG_EXPAND_SZ, L"%USERDOMAIN%"}, ": \u201Ecockpit\u201C muss REG_SZ sein"},
        {{L"autostart", REG_SZ, L"1"}, ": \u201Eautostart\u201C muss REG_DWORD mit 0 oder 1 sein"},
        {{L"betrieb_festgelegt", REG_DWORD, L"", 2}, ": \u201Ebetrieb_festgelegt\u201C muss REG_DWORD mit 0 oder 1 sein"},
    };
    for (const auto& c : cases) {
        const std::wstring key = unique_key();
        write(key, c.value);
        const auto found = read_preset_key(HKEY_LOCAL_MACHINE, key);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, key.c_str());
        // Has to stop the test when a value was read, since error() may only be asked for after a
        // failure.
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error(), "HKEY_LOCAL_MACHINE\\" + narrow(key) + c.reason);
    }
}

// reg.exe of the Wine prefix, as `wine reg add` runs it; true when it ended with 0.
bool reg(std::wstring arguments)
{
    // A string of its own, because CreateProcessW may write into the command line it is given.
    std::wstring command = L"reg.exe " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &process))
        return false;
    // If the time runs out, the exit code read below is STILL_ACTIVE, which is not 0, so a hanging
    // reg.exe counts as failed.
    WaitForSingleObject(process.hProcess, 30'000);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code == 0;
}

TEST(WindowsPreset, ThePolicyKeyWrittenByRegAddIsWhatTheProgramReads)
{
    const std::wstring key = L"HKLM\\Software\\Policies\\Solvane\\Desktop";
    // /f overwrites without asking; otherwise reg.exe would wait for an answer if the value
    // existed.
    ASSERT_TRUE(reg(L"add " + key + L" /v cockpit /t REG_SZ /d meinbetrieb /f"));
    ASSERT_TRUE(reg(L"add " + key + L" /v betrieb_festgelegt /t REG_DWORD /d 1 /f"));
    ASSERT_TRUE(reg(L"add " + key + L" /v autostart /t REG_DWORD /d 0 /f"));
    const auto found = platform::read_system_preset();
    // Deleted before the result is checked, so a failed check does not leave a real policy in
    // force for later tests.
    EXPECT_TRUE(reg(L"delete " + key + L" /f"));
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(*found);
    EXPECT_EQ(**found, (Preset{"meinbetrieb", true, false}));
    const auto gone = platform::read_system_preset();
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone) << "deleted again: no preset";
}

}  // namespace
}  // namespace solvane::windows
