// The printf conventions of the installer's messages, printing the same bytes on every platform.
//
// Supported conversions: %s, %ws (%hs), %u, %d, %X, %x, %c, %%, with the flags "-" and "0" and a
// width (%02d, %03d, %08X, %-60s). In an 8-bit format %s takes an 8-bit string and %ws a wide
// one; in a wide format %s takes a wide string and %hs an 8-bit one. The format string is checked
// against the argument types at compile time. 8-bit strings are UTF-8; the 8-bit result is UTF-8.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>

namespace textfmt {

enum class ArgKind { kNarrow, kWide, kInteger };

template <typename T>
consteval ArgKind KindOf() {
  using D = std::decay_t<T>;
  if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*> ||
                std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>)
    return ArgKind::kNarrow;
  else if constexpr (std::is_same_v<D, const char16_t*> || std::is_same_v<D, char16_t*> ||
                     std::is_same_v<D, std::u16string> || std::is_same_v<D, std::u16string_view>)
    return ArgKind::kWide;
  else {
    static_assert(std::is_integral_v<D>, "unsupported format argument type");
    return ArgKind::kInteger;
  }
}

// Called only when a format string does not fit its arguments; being non-constexpr, it makes
// the compile-time check fail.
void FormatStringDoesNotMatchArguments();

template <typename Char>
consteval void CheckFormat(const Char* f, std::initializer_list<ArgKind> kinds) {
  const ArgKind* next = kinds.begin();
  for (; *f; ++f) {
    if (*f != '%') continue;
    ++f;
    if (*f == '%') continue;
    while (*f == '-' || *f == '0') ++f;
    while (*f >= '0' && *f <= '9') ++f;
    bool wide = std::is_same_v<Char, char16_t>;
    if (*f == 'w' || *f == 'l') {
      wide = true;
      ++f;
    } else if (*f == 'h') {
      wide = false;
      ++f;
    }
    ArgKind wanted;
    switch (*f) {
      case 's':
        wanted = wide ? ArgKind::kWide : ArgKind::kNarrow;
        break;
      case 'd':
      case 'u':
      case 'x':
      case 'X':
      case 'c':
        wanted = ArgKind::kInteger;
        break;
      default:
        FormatStringDoesNotMatchArguments();
        return;
    }
    if (next == kinds.end() || *next != wanted) FormatStringDoesNotMatchArguments();
    ++next;
  }
  if (next != kinds.end()) FormatStringDoesNotMatchArguments();
}

template <typename Char, typename... Args>
struct BasicFormatString {
  template <typename S>
  requires std::is_convertible_v<const S&, const Char*>
  consteval BasicFormatString(const S& s) : text(s) {
    CheckFormat<Char>(text, {KindOf<Args>()...});
  }
  const Char* text;
};

template <typename... Args>
using FormatString = BasicFormatString<char, std::type_identity_t<Args>...>;
template <typename... Args>
using WideFormatString = BasicFormatString<char16_t, std::type_identity_t<Args>...>;

// One argument, erased.
struct Arg {
  ArgKind kind;
  std::string_view narrow;
  std::u16string_view wide;
  int64_t integer = 0;
};

template <typename T>
Arg MakeArg(const T& value) {
  constexpr ArgKind kind = KindOf<T>();
  Arg a{kind, {}, {}};
  if constexpr (kind == ArgKind::kNarrow) {
    if constexpr (std::is_pointer_v<T>)
      a.narrow = value ? std::string_view(value) : std::string_view("(null)");
    else
      a.narrow = value;
  } else if constexpr (kind == ArgKind::kWide) {
    if constexpr (std::is_pointer_v<T>)
      a.wide = value ? std::u16string_view(value) : std::u16string_view(u"(null)");
    else
      a.wide = value;
  } else {
    a.integer = static_cast<int64_t>(value);
  }
  return a;
}

std::string FormatErased(const char* format, std::initializer_list<Arg> args);
std::u16string FormatErased(const char16_t* format, std::initializer_list<Arg> args);

template <typename... Args>
std::string Format(FormatString<Args...> format, const Args&... args) {
  return FormatErased(format.text, {MakeArg(args)...});
}

template <typename... Args>
std::u16string FormatW(WideFormatString<Args...> format, const Args&... args) {
  return FormatErased(format.text, {MakeArg(args)...});
}

}  // namespace textfmt
