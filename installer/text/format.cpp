/*
 * Expands printf-style formats into 8-bit or 16-bit strings. Both FormatErased overloads go
 * through Run, which walks the format once, takes the erased arguments in order, converts each to
 * the result's encoding and lets AppendPadded fit it to its width. Run does not check the
 * arguments itself; it relies on CheckFormat having matched them at compile time.
 */
#include "text/format.h"

#include "text/text.h"

namespace textfmt {

namespace {

// Output helpers that append in the result's own encoding.
void Append(std::string& out, std::string_view narrow) { out += narrow; }
void Append(std::string& out, std::u16string_view wide) { out += text::ToUtf8(wide); }
void Append(std::u16string& out, std::string_view narrow) { out += text::ToUtf16(narrow); }
void Append(std::u16string& out, std::u16string_view wide) { out += wide; }

template <typename String>
void AppendPadded(String& out, const String& piece, size_t length, int width, bool left,
                  bool zero) {
  using Char = typename String::value_type;
  // `length` counts the argument's units before conversion, not those of `piece`: a wide "é" under
  // %-3ws in an 8-bit format counts 1 and gets two blanks, though it takes two bytes.
  const size_t pad = width > 0 && static_cast<size_t>(width) > length ? width - length : 0;
  if (left) {
    out += piece;
    out.append(pad, Char(' '));
  } else if (zero && !piece.empty() && piece[0] == Char('-')) {
    // The zeros go after the sign: -5 under %04d gives -005.
    out += Char('-');
    out.append(pad, Char('0'));
    out.append(piece, 1, String::npos);
  } else {
    out.append(pad, zero ? Char('0') : Char(' '));
    out += piece;
  }
}

std::string IntegerText(char conversion, int64_t value) {
  // The installer passes 32-bit values, as printf's int arguments.
  const uint32_t bits = static_cast<uint32_t>(value);
  // Going through 32 bits makes -1 print as 4294967295 under %u, and as ffffffff under %x.
  if (conversion == 'd') return std::to_string(static_cast<int32_t>(bits));
  if (conversion == 'u') return std::to_string(bits);
  const char* digits = conversion == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string hex;
  uint32_t v = bits;
  // The body runs once even for zero, which gives "0" and not an empty string.
  do {
    hex.insert(hex.begin(), digits[v & 0xF]);
    v >>= 4;
  } while (v);
  return hex;
}

template <typename Char>
std::basic_string<Char> Run(const Char* f, std::initializer_list<Arg> args) {
  std::basic_string<Char> out;
  const Arg* next = args.begin();
  for (; *f; ++f) {
    if (*f != Char('%')) {
      out += *f;
      continue;
    }
    ++f;
    if (*f == Char('%')) {
      out += Char('%');
      continue;
    }
    bool left = false, zero = false;
    for (; *f == Char('-') || *f == Char('0'); ++f) (*f == Char('-') ? left : zero) = true;
    int width = 0;
    for (; *f >= Char('0') && *f <= Char('9'); ++f) width = width * 10 + (*f - Char('0'));
    // The size prefix can be skipped because arg.kind already tells narrow from wide.
    if (*f == Char('w') || *f == Char('l') || *f == Char('h')) ++f;
    // Only a real conversion advances `next`; %% has already continued and uses no argument.
    const Arg& arg = *next++;
    std::basic_string<Char> piece;
    size_t length = 0;
    if (*f == Char('s')) {
      if (arg.kind == ArgKind::kNarrow) {
        Append(piece, arg.narrow);
        length = arg.narrow.size();
      } else {
        Append(piece, arg.wide);
        length = arg.wide.size();
      }
      // Strings are padded with blanks even under the "0" flag.
      zero = false;
    } else if (*f == Char('c')) {
      Append(piece, std::u16string_view(std::u16string(1, static_cast<char16_t>(arg.integer))));
      length = 1;
    } else {
      const std::string digits = IntegerText(static_cast<char>(*f), arg.integer);
      Append(piece, std::string_view(digits));
      length = digits.size();
    }
    AppendPadded(out, piece, length, width, left, zero);
  }
  return out;
}

}  // namespace

std::string FormatErased(const char* format, std::initializer_list<Arg> args) {
  return Run(format, args);
}

std::u16string FormatErased(const char16_t* format, std::initializer_list<Arg> args) {
  return Run(format, args);
}

}  // namespace textfmt
