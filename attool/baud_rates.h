// Every baud rate for which termios has a speed constant, with that constant, in rising order.
// The UART layer looks rates up here; the modem emulator and the tests read speeds back through
// the same table.
#pragma once

#include <termios.h>

#include <algorithm>
#include <array>
#include <optional>

struct baud_rate_entry {
  int rate;
  speed_t speed;
};

inline constexpr auto kBaudRates = std::to_array<baud_rate_entry>({
    {0, B0},
    {50, B50},
    {75, B75},
    {110, B110},
    {134, B134},
    {150, B150},
    {200, B200},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {1800, B1800},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
    {460800, B460800},
    {500000, B500000},
    {576000, B576000},
    {921600, B921600},
    {1000000, B1000000},
    {1152000, B1152000},
    {1500000, B1500000},
    {2000000, B2000000},
    {2500000, B2500000},
    {3000000, B3000000},
    {3500000, B3500000},
    {4000000, B4000000},
});

// The speed constant of a rate; nothing for a rate termios has no constant for.
inline std::optional<speed_t> baud_rate_speed(int rate) {
  const auto entry = std::ranges::find(kBaudRates, rate, &baud_rate_entry::rate);
  if (entry == kBaudRates.end()) return std::nullopt;
  return entry->speed;
}

// The rate of a speed constant; nothing for a value that is no constant of the table.
inline std::optional<int> baud_rate_of(speed_t speed) {
  const auto entry = std::ranges::find(kBaudRates, speed, &baud_rate_entry::speed);
  if (entry == kBaudRates.end()) return std::nullopt;
  return entry->rate;
}
