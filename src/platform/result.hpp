#pragma once
// Errors are values: every step that can fail returns Result<T>, whose
// failure carries one of the program's fixed messages.

#include <string>
#include <utility>
#include <version>

#ifdef __cpp_lib_expected
#include <expected>
#else
#include <type_traits>
#include <variant>
#endif

namespace velto {

#ifdef __cpp_lib_expected

template <class T, class E>
using Expected = std::expected<T, E>;
// A class rather than an alias: clang 16 cannot deduce `Unexpected(error)`
// through an alias template. std::expected takes it as the std::unexpected it is.
template <class E>
class Unexpected : public std::unexpected<E> {
public:
    using std::unexpected<E>::unexpected;
};
template <class E>
Unexpected(E) -> Unexpected<E>;

#else

// clang 14, which builds the fuzzers, cannot compile libstdc++'s <expected>;
// this covers the part of it the program uses.
template <class E>
class Unexpected {
public:
    explicit Unexpected(E error) : error_(std::move(error)) {}
    E& error() & { return error_; }
    E&& error() && { return std::move(error_); }

private:
    E error_;
};

template <class T, class E>
class Expected {
public:
    template <class U = T>
        requires std::is_constructible_v<T, U&&>
    Expected(U&& value) : state_(std::in_place_index<0>, std::forward<U>(value)) {}
    template <class G>
    Expected(Unexpected<G> failure) : state_(std::in_place_index<1>, std::move(failure).error()) {}

    bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }
    T& operator*() & { return std::get<0>(state_); }
    const T& operator*() const& { return std::get<0>(state_); }
    T&& operator*() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }
    T& value() & { return std::get<0>(state_); }
    E& error() & { return std::get<1>(state_); }
    const E& error() const& { return std::get<1>(state_); }
    E&& error() && { return std::get<1>(std::move(state_)); }

private:
    std::variant<T, E> state_;
};

#endif

struct Failure {
    std::string message;
};

template <class T>
using Result = Expected<T, Failure>;

inline Unexpected<Failure> fail(std::string message) {
    return Unexpected<Failure>(Failure{std::move(message)});
}

}  // namespace velto
