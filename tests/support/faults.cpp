/*
 * Fills in fault records; fields not set here keep their defaults, so an allocation fault is told
 * apart by size.
 */
#include "support/faults.h"

sim::Fault CallFault(std::string call, uint32_t error, std::u16string match) {
  sim::Fault fault;
  fault.call = std::move(call);
  fault.error = error;
  fault.match = std::move(match);
  return fault;
}

sim::Fault AllocFault(uint64_t bytes) {
  sim::Fault fault;
  fault.call = "alloc";
  fault.bytes = bytes;
  return fault;
}
