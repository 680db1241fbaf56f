// The tables made from the one list of primitives (platform/primitives.def):
// every entry of ForwardingTo's table passes its call to the same entry of
// the base in use when the call is made, with its arguments and its answer;
// and HasEveryEntry, which every table of the program is held to at compile
// time, misses no entry of the host table, the volume or the operating
// system's calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <utility>
#include <type_traits>

#include "platform/host.h"
#include "platform/os/volume.h"

namespace {

std::string Called;  // the base entry that took the last call, with what it was given

// An argument of each kind, told apart by its place in the call.
template <typename T>
T Sample(int place) {
  if constexpr (std::is_same_v<T, std::string_view>) {
    static std::string texts[8];
    texts[place] = "S" + std::to_string(place);
    return texts[place];
  } else if constexpr (std::is_same_v<T, bool>) {
    return place % 2 == 0;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return static_cast<T>(40 + place);
  } else {
    static_assert(std::is_pointer_v<T>);
    return reinterpret_cast<T>(static_cast<uintptr_t>(0x1000 + 0x10 * place));
  }
}

// A sample of each argument of a call, in their order.
template <typename... Args, size_t... Places>
std::tuple<Args...> SamplesAt(std::index_sequence<Places...>) {
  return {Sample<Args>(static_cast<int>(Places))...};
}
template <typename... Args>
std::tuple<Args...> Samples() {
  return SamplesAt<Args...>(std::index_sequence_for<Args...>{});
}

template <typename... Args>
void Ignore(const Args&...) {}

std::string Word(std::string_view text) { return "'" + std::string(text) + "'"; }
template <typename T>
std::string Word(T value) {
  if constexpr (std::is_pointer_v<T>)
    return "@" + std::to_string(reinterpret_cast<uintptr_t>(value));
  else
    return std::to_string(value);
}

template <typename... Args>
std::string Words(std::string_view name, Args... args) {
  std::string words(name);
  ((words += " " + Word(args)), ...);
  return words;
}

// What each entry of the base gives back: a code of its own.
int CodeOf(std::string_view name) { return static_cast<int>(name.size()) * 7 + name[0]; }

constexpr HostServices Recording{
#define PRIMITIVE(Name, Result, Parameters, Rule, ...)                       \
  KESTRUM_IN_HOST(Rule, .Name = [] Parameters -> Result {                    \
    Called = Words(#Name __VA_OPT__(, ) __VA_ARGS__);                        \
    return static_cast<Result>(CodeOf(#Name));                               \
  }, )
#include "platform/primitives.def"
};

// A second base: its every entry records that it took the call.
constexpr HostServices Other{
#define PRIMITIVE(Name, Result, Parameters, Rule, ...) \
  KESTRUM_IN_HOST(Rule, .Name = [] Parameters -> Result {                      \
    Ignore(__VA_ARGS__);                                                       \
    Called = "other " #Name;                                                   \
    return static_cast<Result>(0);                                             \
  }, )
#include "platform/primitives.def"
};

const HostServices* TheBase = &Recording;
const HostServices& Base() { return *TheBase; }

constexpr HostServices Forwarding = ForwardingTo<Base>();

// Calls entry with a sample of each argument; the base must have been given
// exactly those, and its answer must come back.
template <typename Result, typename... Args>
void CallsTheSameEntry(std::string_view name, Result (*entry)(Args...)) {
  const std::tuple<Args...> arguments = Samples<Args...>();
  Called.clear();
  if constexpr (std::is_void_v<Result>) {
    std::apply(entry, arguments);
  } else {
    EXPECT_EQ(std::apply(entry, arguments), static_cast<Result>(CodeOf(name))) << name;
  }
  const std::string expected = std::apply([&](auto... given) { return Words(name, given...); }, arguments);
  EXPECT_EQ(Called, expected);
}

TEST(ForwardingTo, EveryEntryReachesTheSameEntryOfTheBaseWithItsArguments) {
  TheBase = &Recording;
#define PRIMITIVE(Name, Result, Parameters, Rule, ...) KESTRUM_IN_HOST(Rule, CallsTheSameEntry(#Name, Forwarding.Name);)
#include "platform/primitives.def"
}

// The base is the one in use at the call, for every entry.
TEST(ForwardingTo, EachCallGoesToTheBaseInUseThen) {
  TheBase = &Other;
  auto call = []<typename Result, typename... Args>(Result (*to)(Args...)) { std::apply(to, Samples<Args...>()); };
#define PRIMITIVE(Name, Result, Parameters, Rule, ...) \
  KESTRUM_IN_HOST(Rule, Called.clear(); call(Forwarding.Name); EXPECT_EQ(Called, "other " #Name);)
#include "platform/primitives.def"
  TheBase = &Recording;
}

// HasEveryEntry: a table with any one entry left empty fails it.
constexpr Volume AnyVolume{
#define PRIMITIVE(Name, Result, Parameters, Rule, ...) \
  KESTRUM_IN_VOLUME(Rule, .Name = [] Parameters -> Result { return Ignore(__VA_ARGS__), static_cast<Result>(0); }, )
#include "platform/primitives.def"
};
constexpr NativeVolumeTable AnyNative{
#define PRIMITIVE(Name, Result, Parameters, Rule, ...) \
  KESTRUM_IN_NATIVE(Rule, .Name = [] Parameters -> Result { return Ignore(__VA_ARGS__), static_cast<Result>(0); }, )
#include "platform/primitives.def"
};

constexpr bool EveryEmptyEntryIsCaught() {
  bool caught = HasEveryEntry(Recording) && HasEveryEntry(AnyVolume) && HasEveryEntry(AnyNative);
#define PRIMITIVE(Name, Result, Parameters, Rule, ...)                                                         \
  KESTRUM_IN_HOST(Rule, {                                                                                       \
    HostServices table = Recording;                                                                            \
    table.Name = nullptr;                                                                                      \
    caught = caught && !HasEveryEntry(table);                                                                  \
  })                                                                                                           \
  KESTRUM_IN_VOLUME(Rule, {                                                                                     \
    Volume table = AnyVolume;                                                                                  \
    table.Name = nullptr;                                                                                      \
    caught = caught && !HasEveryEntry(table);                                                                  \
  })                                                                                                           \
  KESTRUM_IN_NATIVE(Rule, {                                                                                     \
    NativeVolumeTable table = AnyNative;                                                                       \
    table.Name = nullptr;                                                                                      \
    caught = caught && !HasEveryEntry(table);                                                                  \
  })
#include "platform/primitives.def"
  return caught;
}
static_assert(EveryEmptyEntryIsCaught());

}  // namespace
