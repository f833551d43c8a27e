// The machine's device list: holes left by removals are closed when the list is next read.
#include <atomic>

#include "platform/sim/machine.h"

namespace sim {

uint64_t DeviceList::NextGeneration() {
  static std::atomic<uint64_t> next{1};
  return next++;
}

DeviceList::DeviceList(DeviceList&& other) noexcept
    : items_(std::move(other.Compacted())), generation_(NextGeneration()) {
  other.generation_ = NextGeneration();
}

DeviceList& DeviceList::operator=(const DeviceList& other) {
  if (this != &other) {
    items_ = other.Compacted();
    vacant_.clear();
    holes_ = 0;
    generation_ = NextGeneration();
  }
  return *this;
}

DeviceList& DeviceList::operator=(DeviceList&& other) noexcept {
  if (this != &other) {
    items_ = std::move(other.Compacted());
    vacant_.clear();
    holes_ = 0;
    generation_ = NextGeneration();
    other.generation_ = NextGeneration();
  }
  return *this;
}

void DeviceList::Vacate(size_t slot) {
  if (vacant_.empty()) vacant_.assign(items_.size(), false);
  if (vacant_[slot]) return;
  vacant_[slot] = true;
  ++holes_;
  // What the device held is given back now; the hole is not present, so walks of the device
  // tree that still meet its slot pass over it.
  items_[slot] = Device{};
  items_[slot].present = false;
}

std::vector<Device>& DeviceList::Compacted() const {
  if (holes_ == 0) return items_;
  size_t kept = 0;
  for (size_t slot = 0; slot < items_.size(); ++slot) {
    if (vacant_[slot]) continue;
    if (kept != slot) items_[kept] = std::move(items_[slot]);
    ++kept;
  }
  items_.resize(kept);
  vacant_.clear();
  holes_ = 0;
  generation_ = NextGeneration();
  return items_;
}

std::vector<Device>& DeviceList::Changed() {
  Compacted();
  generation_ = NextGeneration();
  return items_;
}

}  // namespace sim
