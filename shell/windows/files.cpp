// The event log's shared append and the settings' replace on Windows. The append opens with
// FILE_APPEND_DATA only, so every write lands at the end of the file, and shares read, write
// and delete so that other programs may read the log and the next start may delete it.
#include "shell/files.h"

#include <windows.h>

#include "shell/windows/files.h"
#include "shell/windows/handles.h"

namespace solvane::platform {

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

bool write_all(HANDLE file, std::string_view bytes)
{
    while (!bytes.empty()) {
        const DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

}  // namespace

std::int64_t seconds_since_1970(std::uint64_t file_time)
{
    if (file_time < kUnixEpochAsFileTime) return 0;
    return static_cast<std::int64_t>((file_time - kUnixEpochAsFileTime) / 10'000'000);
}

std::int64_t wall_clock_seconds()
{
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return seconds_since_1970((std::uint64_t{now.dwHighDateTime} << 32) | now.dwLowDateTime);
}

bool append_to_file(const std::filesystem::path& file, std::string_view bytes)
{
    windows::UniqueHandle handle(CreateFileW(file.c_str(), FILE_APPEND_DATA,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle || bytes.size() > 0xFFFFFFFFu) return false;
    DWORD written = 0;
    return WriteFile(handle.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

bool rename_by_handle(const std::filesystem::path& from, const std::filesystem::path& to)
{
    windows::UniqueHandle source(CreateFileW(from.c_str(), DELETE | SYNCHRONIZE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!source) return false;
    const std::wstring target = std::filesystem::absolute(to).wstring();
    // FILE_RENAME_INFO ends in a flexible array of the new name.
    const std::size_t size = sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t);
    std::string buffer(size, '\0');
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    target.copy(info->FileName, target.size());
    return SetFileInformationByHandle(source.get(), FileRenameInfo, info, static_cast<DWORD>(size)) != FALSE;
}

bool replace_file(const std::filesystem::path& file, std::string_view content, const std::filesystem::path& temp,
                  const std::function<void(FileStep)>& before)
{
    const auto step = [&before](FileStep s) {
        if (before) before(s);
    };
    step(FileStep::CreateFolder);
    std::error_code error;
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) return false;
    {
        step(FileStep::OpenTemp);
        // A leftover of a failed save, or a link someone planted there: the entry itself goes
        // (a link is deleted, not its target), and the new file is made new, never through a link.
        if (!remove_file(temp)) return false;
        windows::UniqueHandle handle(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!handle) return false;
        // The content must be on the disk before the move makes it the file.
        step(FileStep::WriteTemp);
        if (!write_all(handle.get(), content)) return false;
        step(FileStep::SyncTemp);
        if (!FlushFileBuffers(handle.get())) return false;
        step(FileStep::CloseTemp);
    }
    step(FileStep::Rename);
    // A reader holding the file for a moment (this program's own on another thread, a virus
    // scanner, an indexer) makes the move fail: it is tried again for up to half a second.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
        const DWORD error = GetLastError();
        // Some file systems and filters refuse the plain move; a rename through a handle of the
        // source with replace-if-exists still replaces the file in one step.
        if (error == ERROR_ACCESS_DENIED && rename_by_handle(temp, file)) return true;
        if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 50) return false;
        Sleep(10);
    }
}

std::optional<std::string> read_file(const std::filesystem::path& file, std::size_t max_bytes)
{
    windows::UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_READ,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(handle.get(), buffer, sizeof buffer, &got, nullptr)) return std::nullopt;
        if (got == 0) return bytes;
        bytes.append(buffer, got);
        if (bytes.size() > max_bytes) return std::nullopt;
    }
}

FileNameLimit file_name_limit()
{
    return UTF16_NAME_LIMIT;
}

void take_away_access(const std::filesystem::path&, unsigned) {}

bool create_folders(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return !error && std::filesystem::is_directory(folder, error);
}

bool remove_file(const std::filesystem::path& file)
{
    // DeleteFileW refuses a read-only file: the attribute goes first.
    const DWORD attributes = GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
        (void)SetFileAttributesW(file.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    return DeleteFileW(file.c_str()) != FALSE || GetLastError() == ERROR_FILE_NOT_FOUND;
}

}  // namespace solvane::platform
