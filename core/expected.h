// A value or a failure message, for operations whose failures are sentences.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quarn::core {

// A wrapper of its own type marks a failure, so that returning a plain string from a function
// giving Expected<std::string> still means success.
template <class E = std::string>
struct Failure {
  E error;
};

template <class E>
Failure(E) -> Failure<E>;

inline Failure<std::string> fail(std::string message) { return {std::move(message)}; }

template <class T, class E = std::string>
class Expected {
 public:
  // The alternative is chosen by position, not type, because T and E may be the same type.
  Expected(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  template <class F>
  Expected(Failure<F> f) : v_(std::in_place_index<1>, E(std::move(f.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Check ok() first: std::get throws std::bad_variant_access when the other alternative is held,
  // here and in error().
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &std::get<0>(v_); }
  const T* operator->() const { return &std::get<0>(v_); }
  T& operator*() & { return std::get<0>(v_); }
  const T& operator*() const& { return std::get<0>(v_); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

// Success without a value, or a failure message.
template <class E>
class Expected<void, E> {
 public:
  Expected() = default;
  template <class F>
  Expected(Failure<F> f) : failed_(true), error_(std::move(f.error)) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  // Unlike in the general template, calling this on success is allowed and gives a default E.
  const E& error() const { return error_; }

 private:
  bool failed_ = false;
  E error_{};
};

using Status = Expected<void, std::string>;

}  // namespace quarn::core
