// Force-included (-include) by the fuzz builds only. clang++-14 cannot
// compile libstdc++ 12's <expected> (it needs conditionally trivial special
// members, which clang 14 lacks), so the project's Result<T> has no
// std::expected there. This is a small stand-in with the members the
// project uses; the real compilers never see it (it does nothing when the
// library already provides std::expected).
#pragma once

#include <version>

#if !defined(__cpp_lib_expected)

#include <cstdlib>
#include <exception>
#include <type_traits>
#include <utility>
#include <optional>
#include <variant>

namespace std {

// Carries an error value into expected. The requires clause keeps the forwarding constructor from
// taking over copies and moves of unexpected itself.
template <class E>
class unexpected {
 public:
  template <class Err = E>
    requires(!is_same_v<remove_cvref_t<Err>, unexpected>)
  constexpr explicit unexpected(Err&& e) : error_(std::forward<Err>(e)) {}
  constexpr const E& error() const& noexcept { return error_; }
  constexpr E& error() & noexcept { return error_; }
  constexpr E&& error() && noexcept { return std::move(error_); }

 private:
  E error_;
};
// Lets unexpected(e) deduce E from its argument taken by value: unexpected(std::string("x")) is
// unexpected<std::string>.
template <class E>
unexpected(E) -> unexpected<E>;

// The explicit default constructor stops {} from converting to the tag, so only unexpect selects
// the constructors that build an error.
struct unexpect_t {
  explicit unexpect_t() = default;
};
inline constexpr unexpect_t unexpect{};

class bad_expected_access_base : public exception {
 public:
  const char* what() const noexcept override { return "bad expected access"; }
};
// Holds no copy of the error. value() throws it when the object holds an error.
template <class E>
class bad_expected_access : public bad_expected_access_base {};

// Keeps T or E in one variant, with index 0 for the value and 1 for the error. Every constructor
// names its index with in_place_index, so the right side is chosen even when T and E are the same
// type.
template <class T, class E>
class expected {
 public:
  using value_type = T;
  using error_type = E;

  constexpr expected()
    requires is_default_constructible_v<T>
      : v_(in_place_index<0>) {}
  // Builds the value from anything T accepts. expected itself and in_place_t are excluded, so
  // copies and the tagged constructor are not caught here.
  template <class U = T>
    requires(!is_same_v<remove_cvref_t<U>, expected> &&
             !is_same_v<remove_cvref_t<U>, in_place_t> && is_constructible_v<T, U>)
  constexpr expected(U&& v) : v_(in_place_index<0>, std::forward<U>(v)) {}
  template <class G>
  constexpr expected(const unexpected<G>& e) : v_(in_place_index<1>, e.error()) {}
  template <class G>
  constexpr expected(unexpected<G>&& e) : v_(in_place_index<1>, std::move(e.error())) {}
  template <class... Args>
  constexpr explicit expected(in_place_t, Args&&... args)
      : v_(in_place_index<0>, std::forward<Args>(args)...) {}
  template <class... Args>
  constexpr explicit expected(unexpect_t, Args&&... args)
      : v_(in_place_index<1>, std::forward<Args>(args)...) {}

  constexpr bool has_value() const noexcept { return v_.index() == 0; }
  constexpr explicit operator bool() const noexcept { return has_value(); }
  // Unchecked access: when an error is held, std::get throws std::bad_variant_access, not
  // bad_expected_access.
  constexpr T& operator*() & { return std::get<0>(v_); }
  constexpr const T& operator*() const& { return std::get<0>(v_); }
  constexpr T&& operator*() && { return std::get<0>(std::move(v_)); }
  constexpr T* operator->() { return &std::get<0>(v_); }
  constexpr const T* operator->() const { return &std::get<0>(v_); }
  // Checked access: throws bad_expected_access<E> before touching the variant.
  constexpr T& value() & { Check(); return std::get<0>(v_); }
  constexpr const T& value() const& { Check(); return std::get<0>(v_); }
  constexpr T&& value() && { Check(); return std::get<0>(std::move(v_)); }
  constexpr E& error() & { return std::get<1>(v_); }
  constexpr const E& error() const& { return std::get<1>(v_); }
  constexpr E&& error() && { return std::get<1>(std::move(v_)); }
  // Returns the value, or d converted to T. An expected<int, std::string> that holds an error
  // gives 5 for value_or(5).
  template <class U>
  constexpr T value_or(U&& d) const& {
    return has_value() ? **this : static_cast<T>(std::forward<U>(d));
  }
  template <class U>
  constexpr T value_or(U&& d) && {
    return has_value() ? std::move(**this) : static_cast<T>(std::forward<U>(d));
  }
  // Replaces whichever side is held with a new value and returns a reference to it.
  template <class... Args>
  constexpr T& emplace(Args&&... args) {
    return v_.template emplace<0>(std::forward<Args>(args)...);
  }

  // Objects in different states are unequal. Otherwise values are compared with values and errors
  // with errors.
  template <class T2, class E2>
  friend constexpr bool operator==(const expected& a, const expected<T2, E2>& b) {
    if (a.has_value() != b.has_value()) return false;
    return a.has_value() ? *a == *b : a.error() == b.error();
  }

 private:
  void Check() const {
    if (!has_value()) throw bad_expected_access<E>();
  }
  variant<T, E> v_;
};

// For void there is no value to store. ok_ tells which state is held, and error_ is filled only by
// the error constructors, which also clear ok_.
template <class E>
class expected<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  constexpr expected() noexcept = default;
  template <class G>
  constexpr expected(const unexpected<G>& e) : error_(in_place, e.error()), ok_(false) {}
  template <class G>
  constexpr expected(unexpected<G>&& e) : error_(in_place, std::move(e.error())), ok_(false) {}
  template <class... Args>
  constexpr explicit expected(unexpect_t, Args&&... args)
      : error_(in_place, std::forward<Args>(args)...), ok_(false) {}

  constexpr bool has_value() const noexcept { return ok_; }
  constexpr explicit operator bool() const noexcept { return ok_; }
  constexpr void operator*() const noexcept {}
  constexpr void value() const {
    if (!ok_) throw bad_expected_access<E>();
  }
  // Only for an object that holds an error; error_ is empty otherwise.
  constexpr E& error() & { return *error_; }
  constexpr const E& error() const& { return *error_; }
  constexpr E&& error() && { return std::move(*error_); }

 private:
  optional<E> error_;
  bool ok_ = true;
};

}  // namespace std

#endif
