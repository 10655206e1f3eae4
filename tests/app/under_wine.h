// Whether the tests run under Wine, which falls short of Windows in a few guarantees; a test
// that needs one of them says so and skips there.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace solvane::testing {

inline bool under_wine()
{
#ifdef _WIN32
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace solvane::testing
