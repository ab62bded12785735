/*
 * Holds either a value or an Error for an operation that can fail. Result<T> keeps one of the two
 * in a variant: ok() and operator bool say which, value(), operator* and operator-> reach the
 * value, and error() reaches the Error. Result<void> holds only an optional Error, so a
 * default-made one is a success. error() is for failed results only, and in Result<T> value() is
 * for successful ones only.
 */
#pragma once
#include <QString>
#include <optional>
#include <utility>
#include <variant>

// An operation that can fail returns a Result carrying this error: a domain, a code and the
// user-facing description.
struct Error {
    QString domain;
    int code = 0;
    QString description;

    bool operator==(const Error&) const = default;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::move(value)) {}
    Result(Error error) : m_value(std::move(error)) {}

    bool ok() const { return std::holds_alternative<T>(m_value); }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<T>(m_value); }
    const T& value() const& { return std::get<T>(m_value); }
    T&& value() && { return std::get<T>(std::move(m_value)); }
    // Copies the held value out, so the Result keeps it; on failure the fallback is moved out
    // instead.
    T valueOr(T fallback) const { return ok() ? std::get<T>(m_value) : std::move(fallback); }

    const Error& error() const { return std::get<Error>(m_value); }

    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

private:
    std::variant<T, Error> m_value;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)) {}

    bool ok() const { return !m_error.has_value(); }
    explicit operator bool() const { return ok(); }
    const Error& error() const { return *m_error; }

private:
    std::optional<Error> m_error;
};
