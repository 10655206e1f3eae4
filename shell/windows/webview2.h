// The Edge web view SDK (NuGet package Microsoft.Web.WebView2, restored into the build tree by
// cmake/windows.cmake) as this program's code includes it. Its MIDL-generated headers are
// taken as system headers; what mingw-w64 lacks for them is in shell/windows/sdk-shims/
// (EventToken.h, a small wrl/implements.h) and in the interface ids made from the header
// at build time (webview2_uuids.h), so that __uuidof knows every interface.
#pragma once

#include <windows.h>
#include <wrl/client.h>

// The SDK's options header combines flags in a constant expression; mingw-w64's flag
// operators are not constexpr, the Windows SDK's are.
#undef DEFINE_ENUM_FLAG_OPERATORS
#define DEFINE_ENUM_FLAG_OPERATORS(ENUMTYPE)                                                               \
    extern "C++" {                                                                                         \
    constexpr ENUMTYPE operator|(ENUMTYPE a, ENUMTYPE b)                                                   \
    {                                                                                                      \
        return ENUMTYPE(static_cast<__underlying_type(ENUMTYPE)>(a) | static_cast<__underlying_type(ENUMTYPE)>(b)); \
    }                                                                                                      \
    constexpr ENUMTYPE operator&(ENUMTYPE a, ENUMTYPE b)                                                   \
    {                                                                                                      \
        return ENUMTYPE(static_cast<__underlying_type(ENUMTYPE)>(a) & static_cast<__underlying_type(ENUMTYPE)>(b)); \
    }                                                                                                      \
    constexpr ENUMTYPE operator~(ENUMTYPE a) { return ENUMTYPE(~static_cast<__underlying_type(ENUMTYPE)>(a)); } \
    inline ENUMTYPE& operator|=(ENUMTYPE& a, ENUMTYPE b) { return a = a | b; }                             \
    inline ENUMTYPE& operator&=(ENUMTYPE& a, ENUMTYPE b) { return a = a & b; }                             \
    }

#include <WebView2.h>
#include "webview2_uuids.h"
#include <WebView2EnvironmentOptions.h>

#include <string>

namespace solvane::windows {

using Microsoft::WRL::ComPtr;

/// The one way the shell reaches the web view runtime: CreateCoreWebView2EnvironmentWithOptions
/// of WebView2Loader.dll, or a stand-in in tests.
using CreateEnvironment = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder,
                                                   ICoreWebView2EnvironmentOptions* options,
                                                   ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done);

/// Frees a string the web view handed over (CoTaskMemAlloc) when it goes.
class CoString {
public:
    CoString() = default;
    CoString(const CoString&) = delete;
    CoString& operator=(const CoString&) = delete;
    ~CoString() { CoTaskMemFree(text_); }
    LPWSTR* put()
    {
        CoTaskMemFree(text_);
        text_ = nullptr;
        return &text_;
    }
    [[nodiscard]] std::wstring wide() const { return text_ ? std::wstring(text_) : std::wstring(); }

private:
    LPWSTR text_ = nullptr;
};

}  // namespace solvane::windows
