#pragma once
// The visitor of a codec variant made from one lambda per alternative.

namespace telvo::media {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace telvo::media
