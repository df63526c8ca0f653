#pragma once

// A voice module's members as one list, which its zip walks: the voice lanes
// load and store a module member by member (OrvatVoiceLanesBank.h), and a
// member the list leaves out would be silently lost or kept stale there.
//
// The check: the list must name every data member in declaration order;
// the compiler lays the named types out as it lays out the module (each at
// the next multiple of its alignment), and that size must be the module's.
// A member left out shrinks the layout, and a list out of order moves it, so
// either fails to compile in the module's zip. One blind spot: a member
// small enough to fit a gap of padding the others leave (a bool after a
// bool in a one-voice module) changes nothing the sizes show; the lane
// build of the same module, whose members are all lane vectors, has no such
// gaps and is checked the same way wherever the lanes run it.

#include <array>
#include <cstddef>
#include <tuple>
#include <type_traits>
#include <utility>

namespace orvat
{
// A member the voice lanes neither load nor store: one voice's own tables,
// or state only the per-voice path keeps. Named all the same, so that the
// list stays whole.
template <typename T>
struct NotInLanes
{
  T& member;
};
// Not every compiler deduces an aggregate's arguments yet.
template <typename T>
NotInLanes(T&) -> NotInLanes<T>;

// The list a module's members() returns: references, and NotInLanes as
// they are.
template <typename... M>
constexpr std::tuple<M...> moduleMembers(M&&... members)
{
  return std::tuple<M...>(std::forward<M>(members)...);
}

namespace module_members
{
template <typename T>
struct Held
{
  using type = std::remove_reference_t<T>;
};
template <typename T>
struct Held<NotInLanes<T>>
{
  using type = T;
};

// The size of a class with members of these types in this order.
template <typename Module, typename... M>
constexpr std::size_t laidOut()
{
  std::size_t end = 0;
  ((end = (end + alignof(M) - 1) / alignof(M) * alignof(M) + sizeof(M)), ...);
  return (end + alignof(Module) - 1) / alignof(Module) * alignof(Module);
}

template <typename Module, typename... M>
constexpr bool fills(std::type_identity<std::tuple<M...>>)
{
  return laidOut<Module, typename Held<M>::type...>() == sizeof(Module);
}

template <typename A, typename B, typename F>
void zipOne(A& a, B& b, F& f)
{
  f(a, b);
}
template <typename A, typename B, typename F>
void zipOne(NotInLanes<A>&, NotInLanes<B>&, F&)
{}
template <typename A, typename B, std::size_t kSize, typename F>
void zipOne(std::array<A, kSize>& a, std::array<B, kSize>& b, F& f)
{
  for (std::size_t k = 0; k < kSize; ++k) f(a[k], b[k]);
}
}  // namespace module_members

// Whether Module::members() names every data member, in declaration order
// (see above).
template <typename Module>
constexpr bool membersNameEveryMember()
{
  return module_members::fills<Module>(std::type_identity<decltype(std::declval<Module&>().members())>{});
}

// A module's zip: f(x, y) for each member of a and the same member of b that
// the lanes move, an array element by element.
template <typename A, typename B, typename F>
void zipMembers(A& a, B& b, F& f)
{
  static_assert(membersNameEveryMember<A>(),
                "members() must name every data member of the module, in declaration order");
  auto x = a.members();
  auto y = b.members();
  [&]<std::size_t... kI>(std::index_sequence<kI...>)
  {
    (module_members::zipOne(std::get<kI>(x), std::get<kI>(y), f), ...);
  }
  (std::make_index_sequence<std::tuple_size_v<decltype(x)>>{});
}
}  // namespace orvat
