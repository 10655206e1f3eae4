// The web view reports everything through small COM handler objects with one Invoke method.
// `callback<Handler>(function)` makes one from a C++ function; an exception never crosses
// back into the web view (it becomes E_FAIL, and each handler fails closed before that).
#pragma once

#include <atomic>
#include <functional>
#include <utility>

#include "shell/windows/webview2.h"

namespace solvane::windows {
namespace detail {

template <class Method>
struct InvokeOf;

template <class Handler, class... Args>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE Handler::*)(Args...)> {
    class Object final : public Handler {
    public:
        explicit Object(std::function<HRESULT(Args...)> function) : function_(std::move(function)) {}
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
            if (riid == __uuidof(Handler) || riid == __uuidof(IUnknown)) {
                *out = static_cast<Handler*>(this);
                AddRef();
                return S_OK;
            }
            *out = nullptr;
            return E_NOINTERFACE;
        }
        HRESULT STDMETHODCALLTYPE Invoke(Args... args) override
        {
            try {
                return function_(args...);
            } catch (...) {
                return E_FAIL;
            }
        }

    private:
        std::function<HRESULT(Args...)> function_;
        std::atomic<ULONG> references_{1};
    };
};

}  // namespace detail

template <class Handler, class F>
ComPtr<Handler> callback(F&& function)
{
    using Object = typename detail::InvokeOf<decltype(&Handler::Invoke)>::Object;
    ComPtr<Handler> handler;
    handler.Attach(new Object(std::forward<F>(function)));
    return handler;
}

}  // namespace solvane::windows
