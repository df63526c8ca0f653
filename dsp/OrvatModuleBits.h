#pragma once

#include <cstring>
#include <vector>

namespace orvat
{
// Whether two voice modules hold the same bits in every member their zip
// names: a ring (std::vector<float>) by its contents; a pointer to floats by
// its address, or not at all with kIgnorePointers (modules with buffers of
// their own).
template <bool kIgnorePointers = false>
struct SameModuleBits
{
  bool* same;
  void operator()(std::vector<float>& a, std::vector<float>& b) const
  {
    *same =
        *same && a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
  }
  void operator()(const float*& a, const float*& b) const
  {
    if constexpr (!kIgnorePointers) *same = *same && a == b;
  }
  template <typename A>
  void operator()(A& a, A& b) const
  {
    if constexpr (requires { a.zip(b, *this); })
      a.zip(b, *this);
    else
      *same = *same && std::memcmp(&a, &b, sizeof(A)) == 0;
  }
};

template <bool kIgnorePointers = false, typename Module>
bool sameModuleBits(const Module& a, const Module& b)
{
  bool same = true;
  // zip hands out writable members, for the lanes' moves; this comparison
  // only reads them.
  const_cast<Module&>(a).zip(const_cast<Module&>(b), SameModuleBits<kIgnorePointers>{&same});
  return same;
}
}  // namespace orvat
