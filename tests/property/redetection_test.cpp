// Property test of re-detection: on generated machines where some removed nodes' hardware is
// still plugged in, after an install, a removal or a removal after an install,
//   - every plugged device below a node the run re-enumerated has a present node, and
//   - no device that was not plugged in gained one (what is plugged in does not change).
// Machines and seeds as in the removal rules' test (LODESTAR_PROPERTY_MACHINES, _SEED).
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include "platform/sim/hardware.h"
#include "platform/sim/machine_file.h"
#include "property/machine_generator.h"
#include "support/sim_run.h"
#include "text/text.h"

#ifndef LODESTAR_PROPERTY_DEFAULT_MACHINES
#define LODESTAR_PROPERTY_DEFAULT_MACHINES 300
#endif

namespace property {
namespace {

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return fallback;
  return std::strtoull(value, nullptr, 0);
}

std::u16string Upper(std::u16string_view id) {
  std::u16string out(id);
  for (char16_t& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return out;
}

// A generated machine where about a third of the nodes that are not present stand for
// hardware that is still plugged in (their node was removed earlier).
sim::Machine WithPluggedHardware(sim::Machine machine, uint64_t seed) {
  uint64_t state = seed * 6364136223846793005u + 1442695040888963407u;
  for (const sim::Device& device : machine.devices) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    if (device.present || (state >> 33) % 3 != 0) continue;
    sim::Hardware hardware;
    hardware.instance_id = device.instance_id;
    hardware.parent = device.parent;
    hardware.hardware_ids = device.hardware_ids.value_or(std::vector<std::u16string>{});
    hardware.compatible_ids = device.compatible_ids.value_or(std::vector<std::u16string>{});
    hardware.device_desc = device.device_desc;
    hardware.interfaces = device.interfaces;
    machine.hardware.push_back(std::move(hardware));
  }
  return machine;
}

// What the run broke of the two rules, one line each.
std::string Violations(const sim::Machine& before, const sim::Machine& after,
                       const sim::Journal& journal) {
  std::ostringstream out;
  std::map<std::u16string, std::u16string> plugged;  // upper-cased ID -> upper-cased parent
  for (const sim::Hardware& hardware : sim::PluggedHardware(before))
    plugged[Upper(hardware.instance_id)] = Upper(hardware.parent);
  std::set<std::u16string> present;
  for (const sim::Device& device : after.devices) {
    if (!device.present) continue;
    present.insert(Upper(device.instance_id));
    if (!plugged.contains(Upper(device.instance_id)))
      out << "  not plugged in but has a node: " << text::ToUtf8(device.instance_id) << "\n";
  }
  std::set<std::u16string> reenumerated;
  for (const sim::NodeAction& node : journal.reenumerated_nodes)
    reenumerated.insert(node.instance_id == sim::kRootInstanceId ? u"" : Upper(node.instance_id));
  for (const auto& [id, parent] : plugged) {
    // Up the chain of plugged hardware to a node the run re-enumerated, if it leads to one.
    bool below = false;
    std::u16string at = parent;
    for (size_t level = 0; level < 256 && !below; ++level) {
      // A node that is not in the tree (gone, its hardware unplugged or hanging below hardware
      // that is) enumerates nothing.
      if (reenumerated.contains(at) && (at.empty() || present.contains(at))) below = true;
      if (at.empty() || !plugged.contains(at)) break;
      at = plugged[at];
    }
    if (below && !present.contains(id))
      out << "  plugged in below a re-enumerated node but has no node: " << text::ToUtf8(id)
          << "\n";
  }
  return out.str();
}

TEST(Redetection, HoldsOnGeneratedMachines) {
  const uint64_t machines =
      EnvNumber("LODESTAR_PROPERTY_MACHINES", LODESTAR_PROPERTY_DEFAULT_MACHINES);
  const uint64_t firstSeed = EnvNumber("LODESTAR_PROPERTY_SEED", 20261216);
  const std::u16string install = std::u16string(u"i|0|") + kPackageFolder;
  const std::u16string removal = std::u16string(u"x|0|") + kPackageFolder;
  uint64_t runs = 0, redetected = 0, failing = 0;
  for (uint64_t k = 0; k < machines; ++k) {
    const uint64_t seed = firstSeed + k;
    const sim::Machine generated = WithPluggedHardware(GenerateMachine(seed, {}), seed);
    sim::Machine installed = generated;
    struct Step {
      const char* name;
      sim::Machine machine;
      const std::u16string* request;
    };
    Step steps[] = {{"install", generated, &install}, {"removal", generated, &removal}};
    for (Step& step : steps) {
      const sim::Machine before = step.machine;
      const RunResult run = RunOnMachine(step.machine, {*step.request});
      if (step.request == &install) installed = step.machine;
      ++runs;
      redetected += run.journal.redetected_nodes.size();
      const std::string violations = Violations(before, step.machine, run.journal);
      if (!violations.empty() && ++failing == 1)
        ADD_FAILURE() << "machine seed " << seed << ", " << step.name << ":\n"
                      << violations << "Machine:\n"
                      << sim::SerializeMachine(generated);
    }
    installed.journal = {};
    const sim::Machine before = installed;
    const RunResult run = RunOnMachine(installed, {removal});
    ++runs;
    redetected += run.journal.redetected_nodes.size();
    const std::string violations = Violations(before, installed, run.journal);
    if (!violations.empty() && ++failing == 1)
      ADD_FAILURE() << "machine seed " << seed << ", removal after install:\n"
                    << violations << "Machine:\n"
                    << sim::SerializeMachine(generated);
  }
  std::cout << "[ property ] re-detection: " << machines << " machines, " << runs << " runs, "
            << redetected << " nodes re-detected, " << failing << " failing runs\n";
}

}  // namespace
}  // namespace property
