// Small owning pointers for GLib, GObject and boxed values, so that no code path
// has to remember an unref of its own.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace solvane::gtk {

/// Holds one strong reference to a GObject and drops it when it goes.
template <class T>
class GRef {
public:
    GRef() = default;
    GRef(std::nullptr_t) {}
    GRef(const GRef& other) : ptr_(other.ptr_) { if (ptr_) g_object_ref(ptr_); }
    GRef(GRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    GRef& operator=(GRef other) noexcept
    {
        std::swap(ptr_, other.ptr_);
        return *this;
    }
    ~GRef() { if (ptr_) g_object_unref(ptr_); }

    /// Takes over a reference the caller owns (a "transfer full" result).
    [[nodiscard]] static GRef adopt(T* object)
    {
        GRef ref;
        ref.ptr_ = object;
        return ref;
    }
    /// Adds a reference of its own to an object someone else owns.
    [[nodiscard]] static GRef share(T* object)
    {
        if (object) g_object_ref(object);
        return adopt(object);
    }
    /// Takes a newly made widget or other floating object: sinks the floating reference.
    [[nodiscard]] static GRef sink(T* object)
    {
        if (object) g_object_ref_sink(object);
        return adopt(object);
    }

    [[nodiscard]] T* get() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }
    /// Gives up the reference without dropping it.
    [[nodiscard]] T* release() { return std::exchange(ptr_, nullptr); }

private:
    T* ptr_ = nullptr;
};

/// A deleter that calls a C free function.
template <auto Free>
struct CallFree {
    template <class T>
    void operator()(T* p) const
    {
        if (p) Free(p);
    }
};

/// Owns a value released by a C free function (g_free, g_error_free, *_unref).
template <class T, auto Free>
using Owned = std::unique_ptr<T, CallFree<Free>>;

using GText = Owned<char, g_free>;
using GErrorPtr = Owned<GError, g_error_free>;

}  // namespace solvane::gtk
