// Just enough of the Windows Runtime C++ Template Library for the SDK's
// WebView2EnvironmentOptions.h, which mingw-w64 lacks (it ships only wrl/client.h):
// RuntimeClass over classic COM interfaces, Implements to group interfaces, and Make.
// Reference counting and QueryInterface over the listed interfaces, nothing more; it goes
// when mingw-w64 ships its own wrl/implements.h.
#pragma once

#include <objbase.h>
#include <wrl/client.h>

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

namespace Microsoft::WRL {

enum RuntimeClassType { ClassicCom = 2 };

template <unsigned int flags>
struct RuntimeClassFlags {};

namespace Details {

template <class T>
concept Grouped = requires(T& object, REFIID riid, void** out) { object.CastTo(riid, out); };

// The first listed interface stands for IUnknown.
template <class First, class... Rest>
struct FirstOf {
    using type = First;
};

template <class T, class Self>
bool cast_one(Self* self, REFIID riid, void** out)
{
    if constexpr (Grouped<T>) {
        return static_cast<T*>(self)->CastTo(riid, out);
    } else {
        if (riid != __uuidof(T)) return false;
        *out = static_cast<T*>(self);
        return true;
    }
}

}  // namespace Details

/// Groups interfaces that a RuntimeClass implements together.
template <class Flags, class... Interfaces>
class Implements : public Interfaces... {
public:
    IUnknown* Unknown() { return static_cast<typename Details::FirstOf<Interfaces...>::type*>(this); }
    bool CastTo(REFIID riid, void** out) { return (Details::cast_one<Interfaces>(this, riid, out) || ...); }

protected:
    ~Implements() = default;
};

/// A COM object implementing the listed interfaces (or groups of them).
template <class Flags, class... Interfaces>
class RuntimeClass : public Interfaces... {
public:
    RuntimeClass() = default;
    RuntimeClass(const RuntimeClass&) = delete;
    RuntimeClass& operator=(const RuntimeClass&) = delete;
    virtual ~RuntimeClass() = default;

    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        using First = typename Details::FirstOf<Interfaces...>::type;
        if (riid == __uuidof(IUnknown)) {
            if constexpr (Details::Grouped<First>)
                *out = static_cast<First*>(this)->Unknown();
            else
                *out = static_cast<IUnknown*>(static_cast<First*>(this));
        } else if (!(Details::cast_one<Interfaces>(this, riid, out) || ...)) {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

private:
    std::atomic<ULONG> references_{1};
};

/// A new object with one reference, held by the ComPtr.
template <class T, class... Args>
ComPtr<T> Make(Args&&... args)
{
    ComPtr<T> made;
    if (T* object = new (std::nothrow) T(std::forward<Args>(args)...)) made.Attach(object);
    return made;
}

}  // namespace Microsoft::WRL
