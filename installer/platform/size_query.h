// Calls that fill a buffer of the caller's and say how much they need when it is too small
// (property, registry and path queries): one loop grows the buffer and calls again. The caller
// keeps its buffer, its first size and the call itself; the loop only orders the retries.
#pragma once

#include <cstddef>
#include <optional>

namespace port {

// What a call into a buffer of a given size came to.
struct SizeAnswer {
  enum class Kind { kFits, kNeeds, kFailed };
  Kind kind = Kind::kFailed;
  size_t size = 0;  // kFits: how much the call used; kNeeds: how much it asks for

  static SizeAnswer Fits(size_t used) { return {Kind::kFits, used}; }
  static SizeAnswer Needs(size_t size) { return {Kind::kNeeds, size}; }
  static SizeAnswer Failed() { return {}; }
};

// Makes room for `initial` (in the caller's units) with `makeRoom(size)`, then calls
// `call(size)` until it fits, making room for what it asks each time. Returns how much the
// last call used; nothing when a call failed, room could not be made (`makeRoom` returned
// false), or a call asked for no more than it had: a size that does not grow would never fit.
// The error stays where the failing call left it.
template <typename MakeRoom, typename Call>
std::optional<size_t> GrowUntilItFits(size_t initial, MakeRoom makeRoom, Call call) {
  size_t size = initial;
  if (!makeRoom(size)) return std::nullopt;
  for (;;) {
    const SizeAnswer answer = call(size);
    if (answer.kind == SizeAnswer::Kind::kFits) return answer.size;
    if (answer.kind == SizeAnswer::Kind::kFailed || answer.size <= size) return std::nullopt;
    size = answer.size;
    if (!makeRoom(size)) return std::nullopt;
  }
}

}  // namespace port
