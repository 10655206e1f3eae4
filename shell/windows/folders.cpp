/*
 * Builds per-user paths from the shell's known folders; nothing here creates a folder or checks
 * that one exists. A failed lookup gives nullopt, and the functions that take an identifier refuse
 * an empty one the same way.
 */
#include "shell/windows/folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "shell/windows/handles.h"

namespace solvane::windows {
namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id)
{
    PWSTR path = nullptr;
    // KF_FLAG_DONT_VERIFY: a folder that does not exist yet is still its place.
    const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    std::optional<std::filesystem::path> folder;
    if (SUCCEEDED(result) && path != nullptr && path[0] != L'\0') folder = std::filesystem::path(path);
    // The shell allocates this string and the caller frees it, after a failure too; CoTaskMemFree
    // accepts null. The path above holds its own copy by then.
    CoTaskMemFree(path);
    return folder;
}

}  // namespace

std::optional<std::filesystem::path> config_folder(std::string_view identifier)
{
    auto folder = known_folder(FOLDERID_RoamingAppData);
    // Without an identifier the result would be the roaming folder itself, which other programs
    // share.
    if (!folder || identifier.empty()) return std::nullopt;
    return *folder / widen(identifier);
}

std::optional<std::filesystem::path> log_folder(std::string_view identifier)
{
    auto folder = known_folder(FOLDERID_LocalAppData);
    if (!folder || identifier.empty()) return std::nullopt;
    return *folder / widen(identifier) / L"logs";
}

std::optional<std::filesystem::path> download_folder()
{
    return known_folder(FOLDERID_Downloads);
}

std::optional<std::filesystem::path> placement_file(std::string_view identifier, std::string_view file_name)
{
    auto folder = config_folder(identifier);
    if (!folder) return std::nullopt;
    return *folder / widen(file_name);
}

}  // namespace solvane::windows
