// A machine from machine-file text, installed for the lifetime of the object.
#pragma once

#include <memory>
#include <string_view>

#include "platform/sim/machine.h"
#include "support/sim_run.h"

class OnMachine {
 public:
  explicit OnMachine(std::string_view json) : machine_(MachineFromJson(json)) {
    scope_ = std::make_unique<sim::MachineScope>(machine_);
  }
  sim::Machine& machine() { return machine_; }

 private:
  sim::Machine machine_;
  std::unique_ptr<sim::MachineScope> scope_;
};
