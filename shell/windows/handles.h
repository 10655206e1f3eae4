// Owning wrappers for the Win32 handles the platform services hold, and UTF-8 <-> UTF-16.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

namespace solvane::windows {

/// A kernel handle, closed once; INVALID_HANDLE_VALUE and null both mean none.
class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept
    {
        if (this != &other) reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    [[nodiscard]] HANDLE get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    void reset(HANDLE handle = nullptr)
    {
        if (handle_ != nullptr) CloseHandle(handle_);
        handle_ = handle;
    }

private:
    HANDLE handle_ = nullptr;
};

/// An open registry key.
class UniqueKey {
public:
    UniqueKey() = default;
    UniqueKey(UniqueKey&& other) noexcept : key_(std::exchange(other.key_, nullptr)) {}
    UniqueKey& operator=(UniqueKey&& other) noexcept
    {
        if (this != &other) {
            reset();
            key_ = std::exchange(other.key_, nullptr);
        }
        return *this;
    }
    UniqueKey(const UniqueKey&) = delete;
    UniqueKey& operator=(const UniqueKey&) = delete;
    ~UniqueKey() { reset(); }

    [[nodiscard]] HKEY get() const { return key_; }
    HKEY* put()
    {
        reset();
        return &key_;
    }
    void reset()
    {
        if (key_ != nullptr) RegCloseKey(key_);
        key_ = nullptr;
    }

private:
    HKEY key_ = nullptr;
};

/// UTF-8 to UTF-16; invalid sequences become U+FFFD.
[[nodiscard]] std::wstring widen(std::string_view text);
/// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
[[nodiscard]] std::string narrow(std::wstring_view text);

}  // namespace solvane::windows
