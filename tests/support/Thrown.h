// What a call throws, for tests of refusals: the error itself, so that its
// kind and message can be checked, or nothing when the call went through.
#pragma once

#include <optional>
#include <utility>

namespace tbtest {

template <class E, class F>
std::optional<E> thrown(F&& run) {
  try {
    run();
  } catch (const E& e) {
    return e;
  }
  return std::nullopt;
}

// The kind of the E it throws.
template <class E, class F>
auto kindOf(F&& run) -> std::optional<decltype(std::declval<const E&>().kind())> {
  if (const auto e = thrown<E>(run)) return e->kind();
  return std::nullopt;
}

}  // namespace tbtest
