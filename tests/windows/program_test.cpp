// The program's Windows executable: its resources, and a start without the Edge web view.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/windows/handles.h"

namespace solvane::windows {
namespace {

// Checks solvane.exe from the outside: one test opens it as data and compares its icon, manifest
// and version resources with fixed values, the others start it as a child process and compare exit
// code and output text. The executable is found from the test binary's own path: the first
// parent_path drops the file name, the next two climb two folders, so C:\a\b\c\t.exe leads to
// C:\a\solvane.exe. A start that fails inside run_program gives the code 9999, which no test
// expects.
std::filesystem::path program()
{
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(self).parent_path().parent_path().parent_path() / L"solvane.exe";
}

// The GRPICONDIR of an icon group resource.
#pragma pack(push, 2)
struct IconGroupEntry {
    BYTE width, height, colors, reserved;
    WORD planes, bit_count;
    DWORD bytes;
    WORD id;
};
// Packed to 2 bytes, the header takes 6 bytes and an entry 14 (4 + 4 + 4 + 2). Default alignment
// would pad them to 8 and 16, and the fields would no longer lie where the resource has them.
struct IconGroup {
    WORD reserved, type, count;
    // Declared with one entry, but the resource holds `count` of them in a row.
    IconGroupEntry entries[1];
};
#pragma pack(pop)

std::wstring version_string(const std::vector<BYTE>& info, const wchar_t* name)
{
    void* value = nullptr;
    UINT length = 0;
    // The string table for language 0x0409 and code page 0x04B0 (1200, Unicode); strings stored
    // only under another table are not found and read as empty.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), query.c_str(), &value, &length) || length == 0) return {};
    return static_cast<const wchar_t*>(value);
}

TEST(WindowsProgram, CarriesIconVersionAndManifest)
{
    const auto exe = program();
    HMODULE module = LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr) << exe.string();

    HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(32512), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    const auto* icons = static_cast<const IconGroup*>(LockResource(LoadResource(module, group)));
    ASSERT_EQ(icons->count, 6);
    std::vector<int> sizes;
    for (WORD i = 0; i < icons->count; ++i) {
        // A byte cannot hold 256, so that size is stored as width 0.
        sizes.push_back(icons->entries[i].width == 0 ? 256 : icons->entries[i].width);
        EXPECT_EQ(icons->entries[i].bit_count, 32);
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));

    HRSRC manifest = FindResourceW(module, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(manifest, nullptr);
    // The manifest has no closing zero of its own, so the length comes from SizeofResource.
    const std::string text(static_cast<const char*>(LockResource(LoadResource(module, manifest))),
                           SizeofResource(module, manifest));
    EXPECT_NE(text.find("Microsoft.Windows.Common-Controls"), std::string::npos);
    EXPECT_NE(text.find("PerMonitorV2"), std::string::npos);
    FreeLibrary(module);

    DWORD ignored = 0;
    std::vector<BYTE> info(GetFileVersionInfoSizeW(exe.c_str(), &ignored));
    ASSERT_FALSE(info.empty());
    ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
    EXPECT_EQ(version_string(info, L"ProductName"), L"Solvane");
    EXPECT_EQ(version_string(info, L"ProductVersion"), L"0.1.0");
    EXPECT_EQ(version_string(info, L"FileVersion"), L"0.1.0");
}

struct Run {
    DWORD code = 0;
    std::string output;  // the error and output streams
};

// Starts the program with `arguments` (each quoted) and waits for its end.
Run run_program(const std::vector<std::wstring>& arguments)
{
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return {9999, "no pipe"};
    // Both ends were created inheritable; the child is to get the write end only.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = write_end;
    startup.hStdOutput = write_end;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION process{};
    std::wstring command = L"\"" + program().wstring() + L"\"";
    // Nothing is escaped: an argument must not contain a quote or end in a backslash.
    for (const auto& argument : arguments) command += L" \"" + argument + L"\"";
    const bool started =
        CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process);
    // The child has its own copy now. With this one still open, ReadFile below would wait forever
    // instead of reporting the end of the pipe.
    CloseHandle(write_end);
    Run run;
    char buffer[512];
    DWORD got = 0;
    while (started && ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) run.output.append(buffer, got);
    CloseHandle(read_end);
    if (!started) return {9999, "not started"};
    // Reading comes before this wait, since a child blocked on a full pipe would never end. After
    // 30 seconds without an end the code reads STILL_ACTIVE (259), which fails the tests.
    WaitForSingleObject(process.hProcess, 30'000);
    GetExitCodeProcess(process.hProcess, &run.code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return run;
}

TEST(WindowsProgram, WithoutTheWebViewTheStartFailsWith101)
{
    // Wine has no Edge web view: the start must fail the way every failed start does.
    const auto run = run_program({});
    EXPECT_EQ(run.code, 101u);
    EXPECT_EQ(run.output, "Solvane konnte nicht gestartet werden: Die Laufzeitumgebung Microsoft Edge WebView2 ist nicht "
                          "installiert.\n");
}

TEST(WindowsProgram, ArgumentsOverTheLimitsEndTheStartWith101)
{
    // The running copy would refuse them; the start says so itself, before it asks.
    const std::vector<std::vector<std::wstring>> cases = {
        std::vector<std::wstring>(64, L"x"),                        // with the program's path, 65 arguments
        // Over 64 KiB in UTF-8 (three bytes each), within the command line's 32,767 characters.
        {L"solvane://anmeldung?code=" + std::wstring(30'000, L'\u20AC')},
    };
    // The second case holds 30,000 × 3 = 90,000 bytes of euro signs against a limit of 65,536.
    for (const auto& arguments : cases) {
        SCOPED_TRACE(arguments.size());
        const auto run = run_program(arguments);
        EXPECT_EQ(run.code, 101u);
        EXPECT_EQ(run.output, "Solvane konnte nicht gestartet werden: Das laufende Programm nimmt den Aufruf nicht an: "
                              "zu viele oder zu lange Argumente.\n");
    }
}

}  // namespace
}  // namespace solvane::windows
