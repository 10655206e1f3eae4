// std::expected where the standard library has it; a small stand-in otherwise.
// The stand-in exists only for clang 14 with libstdc++ 12 (the fuzz and sanitizer
// builds), whose <expected> is empty because clang 14 lacks C++20 concepts in full.
// Remove it when the fuzz compiler's library provides std::expected.
#pragma once

#include <version>

#if defined(__cpp_lib_expected)
#include <expected>
namespace solvane {
using std::expected;
using std::unexpected;
}  // namespace solvane
#else
#include <cstdlib>
#include <type_traits>
#include <utility>
#include <variant>

namespace solvane {

// Marks a value as an error, so that expected can tell it from a result even where both have the
// same type.
template <class E>
class unexpected {
public:
    explicit unexpected(E e) : error_(std::move(e)) {}
    [[nodiscard]] const E& error() const& { return error_; }
    [[nodiscard]] E& error() & { return error_; }

private:
    E error_;
};
// Lets callers write unexpected(ReadError::Failed) without naming the type.
template <class E>
unexpected(E) -> unexpected<E>;

// Holds either the value at index 0 or the error at index 1. Access goes by index and not by type,
// so T and E may be the same.
template <class T, class E>
class expected {
public:
    using value_type = T;
    using error_type = E;
    expected() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
    // Implicit, so a function can simply return its value. The constraint leaves out expected
    // itself, which keeps copies and moves with their own constructors.
    template <class U = T>
        requires std::is_constructible_v<T, U&&> && (!std::is_same_v<std::remove_cvref_t<U>, expected>)
    expected(U&& value) : v_(std::in_place_index<0>, std::forward<U>(value)) {}
    // G may differ from E as long as E can be built from it; u is taken by value, so its error can
    // be moved on.
    template <class G>
    expected(unexpected<G> u) : v_(std::in_place_index<1>, std::move(u.error())) {}

    [[nodiscard]] bool has_value() const { return v_.index() == 0; }
    explicit operator bool() const { return has_value(); }
    // Without a value this ends the program, where std::expected would throw; the dereference
    // operators below go through the same check.
    [[nodiscard]] T& value() & { check(); return std::get<0>(v_); }
    [[nodiscard]] const T& value() const& { check(); return std::get<0>(v_); }
    // Chosen for *std::move(x), which lets the caller move the value out instead of copying it.
    [[nodiscard]] T&& value() && { check(); return std::get<0>(std::move(v_)); }
    [[nodiscard]] T& operator*() & { return value(); }
    [[nodiscard]] const T& operator*() const& { return value(); }
    [[nodiscard]] T&& operator*() && { return std::move(*this).value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    // Requires an error to be held: on a value std::get throws std::bad_variant_access.
    [[nodiscard]] const E& error() const& { return std::get<1>(v_); }
    [[nodiscard]] E& error() & { return std::get<1>(v_); }
    template <class U>
    [[nodiscard]] T value_or(U&& other) const& { return has_value() ? std::get<0>(v_) : T(std::forward<U>(other)); }

private:
    void check() const { if (!has_value()) std::abort(); }
    std::variant<T, E> v_;
};

// With no value to store, a flag tells success from failure. The error member exists in both
// states, so E must be default constructible, and error() after a success gives that default E.
template <class E>
class expected<void, E> {
public:
    using value_type = void;
    using error_type = E;
    // Success is the default state, which is what "return {};" produces.
    expected() = default;
    template <class G>
    expected(unexpected<G> u) : error_(std::move(u.error())), ok_(false) {}
    [[nodiscard]] bool has_value() const { return ok_; }
    explicit operator bool() const { return ok_; }
    void value() const { if (!ok_) std::abort(); }
    [[nodiscard]] const E& error() const& { return error_; }

private:
    E error_{};
    bool ok_ = true;
};

}  // namespace solvane
#endif
