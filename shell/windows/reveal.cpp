#include "shell/windows/reveal.h"

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

namespace solvane::windows {

bool reveal_file(const std::filesystem::path& file)
{
    // The call needs COM on this thread; a thread that already has it keeps its own model.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    bool shown = false;
    if (PIDLIST_ABSOLUTE item = ILCreateFromPathW(std::filesystem::absolute(file).c_str()); item != nullptr) {
        shown = SUCCEEDED(SHOpenFolderAndSelectItems(item, 0, nullptr, 0));
        ILFree(item);
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return shown;
}

}  // namespace solvane::windows
