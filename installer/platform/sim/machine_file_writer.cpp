// Writing machine files and journals with nlohmann-json (ordered, so registry values and files
// keep the order the machine holds them in).
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/sim/host_path.h"
#include "platform/sim/machine_file.h"
#include "platform/sim/machine_file_codecs.h"
#include "text/text.h"

namespace sim {
namespace {

using Json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// Turns a simulated machine, or the journal of a run, into indented JSON text. SerializeMachine
// builds one tree from system, devices, registry, files, mounts, mutexes and faults, and
// WriteMachineFile puts that text on disk after making relative mount folders fit the new place.
// SerializeJournal builds its tree from small helpers that turn lists of records into arrays.
// Strings held as UTF-16 pass through Utf8 on their way in. Keys appear in the order they are
// first assigned, so moving an assignment changes the output.
std::string Utf8(std::u16string_view text) { return text::ToUtf8(text); }

// Starts from an explicit array so that an empty list is written as [] and not as null.
Json StringArray(const std::vector<std::u16string>& list) {
  Json out = Json::array();
  for (const std::u16string& s : list) out.push_back(Utf8(s));
  return out;
}

// Bytes count as UTF-8 only if they come back identical from a trip through UTF-16; a sequence the
// conversion has to alter fails the comparison.
bool IsUtf8(std::string_view bytes) { return text::ToUtf8(text::ToUtf16(bytes)) == bytes; }

// The bytes' shortest faithful form: text (with long trailing blanks as pad_to), UTF-16LE, or
// base64.
void WriteContent(Json& out, const std::string& bytes) {
  // Writes no key at all for empty content; WriteMachine relies on this when it tests whether the
  // entry is still empty.
  if (bytes.empty()) return;
  if (IsUtf8(bytes)) {
    // Only blanks at the very end count. For "abc" and 1024 blanks, kept is 3, so text is "abc"
    // and pad_to is 1027, the full size and not the number of blanks. With 1023 blanks the text is
    // written whole. Content of blanks alone finds no other character, which gives kept 0.
    size_t end = bytes.find_last_not_of(' ');
    size_t kept = end == std::string::npos ? 0 : end + 1;
    if (bytes.size() - kept >= 1024) {
      out["text"] = bytes.substr(0, kept);
      out["pad_to"] = bytes.size();
    } else {
      out["text"] = bytes;
    }
    return;
  }
  // An odd number of bytes cannot be whole UTF-16 units and goes straight to base64.
  if (bytes.size() % 2 == 0) {
    std::u16string units;
    for (size_t i = 0; i < bytes.size(); i += 2) {
      // Low byte first. The casts to uint8_t keep a byte of 0x80 or more from being sign-extended
      // into the high half of the unit.
      units += static_cast<char16_t>(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
    }
    // The mark is taken off the text and kept as a flag: FF FE 41 00 gives the units FEFF 0041,
    // written as utf16le "A" with bom true.
    bool bom = !units.empty() && units[0] == 0xFEFF;
    std::u16string_view body = std::u16string_view(units).substr(bom ? 1 : 0);
    // The same round-trip test as for UTF-8: units that do not survive it fall through to base64,
    // which can hold any bytes.
    if (text::ToUtf16(text::ToUtf8(body)) == body) {
      out["utf16le"] = Utf8(body);
      if (bom) out["bom"] = true;
      return;
    }
  }
  out["base64"] = codecs::EncodeBase64(bytes);
}

Json HardwareEntries(const std::vector<Hardware>& hardware) {
  Json out = Json::array();
  for (const Hardware& h : hardware) {
    Json entry = Json::object();
    entry["instance_id"] = Utf8(h.instance_id);
    if (!h.parent.empty()) entry["parent"] = Utf8(h.parent);
    entry["hardware_ids"] = StringArray(h.hardware_ids);
    entry["compatible_ids"] = StringArray(h.compatible_ids);
    // An optional that is set is written even when its string is empty, so unset and empty stay
    // distinct. The parent is a plain string, and there empty means no key.
    if (h.friendly_name) entry["friendly_name"] = Utf8(*h.friendly_name);
    if (h.device_desc) entry["device_desc"] = Utf8(*h.device_desc);
    if (!h.interfaces.empty()) entry["interfaces"] = h.interfaces;
    out.push_back(entry);
  }
  return out;
}

Json WriteMachine(const Machine& machine) {
  Json root = Json::object();
  Json system = Json::object();
  const System& s = machine.system;
  // The raw value goes in first and is replaced by its name if the table has one, so a value
  // without a name is still written.
  system["arch"] = s.arch;
  for (const codecs::ArchName& known : codecs::kArchNames) {
    if (known.value == s.arch) system["arch"] = known.name;
  }
  system["wow64"] = s.wow64;
  system["windows_version"] = Json::array({s.windows_major, s.windows_minor});
  system["local_time"] = codecs::LocalTimeText(s.local_time);
  system["program"] = Utf8(s.program);
  system["current_dir"] = Utf8(s.current_dir);
  system["path"] = StringArray(s.path);
  if (s.behaves_like == Platform::kWine8) system["behaves_like"] = "wine8";
  root["system"] = system;

  Json devices = Json::array();
  for (size_t i = 0; i < machine.devices.size(); ++i) {
    const Device& d = machine.devices[i];
    Json out = Json::object();
    out["instance_id"] = Utf8(d.instance_id);
    if (!d.parent.empty()) out["parent"] = Utf8(d.parent);
    // The default number is the place in the list, counted from 1. The third device with devinst 3
    // gets no key unless devinst_given is set; with devinst 7 the key is written.
    if (d.devinst_given || d.devinst != i + 1) out["devinst"] = d.devinst;
    out["present"] = d.present;
    if (d.hardware_ids) out["hardware_ids"] = StringArray(*d.hardware_ids);
    if (d.compatible_ids) out["compatible_ids"] = StringArray(*d.compatible_ids);
    if (d.friendly_name) out["friendly_name"] = Utf8(*d.friendly_name);
    if (d.device_desc) out["device_desc"] = Utf8(*d.device_desc);
    if (!d.interfaces.empty()) out["interfaces"] = d.interfaces;
    Json faults = Json::object();
    // The fault codes are optionals, so a code of 0 that is set is still written; the plain flags
    // appear only when true.
    if (d.faults.remove) faults["remove"] = *d.faults.remove;
    if (d.faults.property_change) faults["property_change"] = *d.faults.property_change;
    if (d.faults.needs_reboot) faults["needs_reboot"] = true;
    if (d.faults.restart) faults["restart"] = *d.faults.restart;
    if (d.faults.hardware_ids_error) faults["hardware_ids_error"] = *d.faults.hardware_ids_error;
    if (d.faults.compatible_ids_error) {
      faults["compatible_ids_error"] = *d.faults.compatible_ids_error;
    }
    if (d.faults.unterminated_ids) faults["unterminated_ids"] = true;
    if (!faults.empty()) out["faults"] = faults;
    if (d.driver_inf) out["driver"] = Utf8(*d.driver_inf);
    if (d.problem) out["problem"] = *d.problem;
    devices.push_back(out);
  }
  root["devices"] = devices;
  // Older readers know no hardware: a machine that has none beyond its present nodes writes none.
  if (!machine.hardware.empty()) root["hardware"] = HardwareEntries(machine.hardware);

  Json registry = Json::object();
  for (const auto& [key, values] : machine.registry) {
    Json out = Json::object();
    for (const auto& [name, value] : values) {
      // The JSON type carries the registry type: number, string or array of strings. The last
      // branch takes what is left with std::get, which throws if the variant ever holds a fourth
      // type.
      if (auto* number = std::get_if<uint32_t>(&value)) {
        out[Utf8(name)] = *number;
      } else if (auto* text_value = std::get_if<std::u16string>(&value)) {
        out[Utf8(name)] = Utf8(*text_value);
      } else {
        out[Utf8(name)] = StringArray(std::get<std::vector<std::u16string>>(value));
      }
    }
    registry[Utf8(key)] = out;
  }
  root["registry"] = registry;

  Json files = Json::object();
  for (const auto& [path, file] : machine.files) {
    Json out = Json::object();
    if (file.kind == File::Kind::kDirectory) {
      out["directory"] = true;
    } else if (file.kind == File::Kind::kLink) {
      out["link"] = Utf8(file.link_target);
    } else {
      std::string bytes = file.bytes;
      // Content backed by a host file is read at this moment and embedded, so the output holds a
      // copy and no reference to the host path.
      if (file.host_path) {
        std::ifstream in(HostPath(*file.host_path), std::ios::binary);
        std::ostringstream read;
        read << in.rdbuf();
        bytes = read.str();
      }
      WriteContent(out, bytes);
      // A tool may have content as well; its exit code is written only when it is not 0.
      if (file.kind == File::Kind::kTool) {
        out["tool"] = file.tool;
        if (file.exit_code != 0) out["exit_code"] = file.exit_code;
      } else if (out.empty()) {
        out["text"] = "";
      }
    }
    files[Utf8(path)] = out;
  }
  root["files"] = files;

  Json mounts = Json::object();
  for (const Mount& mount : machine.mounts) {
    // A mount without deleted names takes the short form, folder to host string; otherwise the
    // value is an object with both parts.
    if (mount.deleted_names.empty()) {
      mounts[Utf8(mount.machine_folder)] = mount.host_folder_as_given;
    } else {
      mounts[Utf8(mount.machine_folder)] = {{"host", mount.host_folder_as_given},
                                            {"deleted", StringArray(mount.deleted_names)}};
    }
  }
  root["mounts"] = mounts;

  if (!machine.mutexes.empty()) {
    Json mutexes = Json::object();
    for (const HeldMutex& mutex : machine.mutexes) {
      Json out = Json::object();
      // No key means the mutex is never released, which is how WaitForMutex treats an unset time;
      // 0 is a real value and is written. A mutex with neither key is an empty object.
      if (mutex.released_after_ms) out["released_after_ms"] = *mutex.released_after_ms;
      if (mutex.abandoned) out["abandoned"] = true;
      mutexes[Utf8(mutex.name)] = out;
    }
    root["mutexes"] = mutexes;
  }

  Json faults = Json::array();
  for (const Fault& fault : machine.faults) {
    Json out = Json::object();
    out["call"] = fault.call;
    if (!fault.match.empty()) out["match"] = Utf8(fault.match);
    out["error"] = fault.error;
    // Unset limits are left out, while a set 0 is kept.
    if (fault.bytes) out["bytes"] = *fault.bytes;
    if (fault.times) out["times"] = *fault.times;
    if (fault.nth) out["nth"] = *fault.nth;
    if (fault.exit_code) out["exit_code"] = *fault.exit_code;
    faults.push_back(out);
  }
  root["faults"] = faults;
  return root;
}

}  // namespace

// dump throws on a string that is not valid UTF-8, so whatever is put into the tree must be UTF-8;
// WriteContent sees to that for file bytes.
std::string SerializeMachine(const Machine& machine) {
  return WriteMachine(machine).dump(2) + "\n";
}

void WriteMachineFile(const Machine& machine, const std::string& path) {
  // A relative mount folder is written relative to the new file, so that the saved machine
  // still finds its host folders when it lies somewhere else than the one it was read from.
  Machine saved = machine;
  // Made absolute first, because a bare file name has an empty parent path.
  fs::path folder = fs::absolute(HostPath(path)).parent_path();
  for (Mount& mount : saved.mounts) {
    // With host_folder /a/data and the new file /a/out/m.json, the mount is written as ../data.
    // The step is purely lexical and follows no links. Folders given as absolute paths stay as
    // they are.
    if (HostPath(mount.host_folder_as_given).is_relative() && !mount.host_folder.empty()) {
      mount.host_folder_as_given =
          GenericHostPathText(fs::absolute(HostPath(mount.host_folder)).lexically_relative(folder));
    }
  }
  // Serialized before the target is opened, since opening truncates it: if this throws, the old
  // file is untouched, and a host file that is itself the target is still read whole.
  const std::string content = SerializeMachine(saved);
  auto fail = [&] {
    throw MachineFileError(path + ": cannot be written: " +
                           (errno != 0 ? std::strerror(errno) : "the stream reported an error"));
  };
  // Cleared so that the message cannot report an error left by some earlier call.
  errno = 0;
  std::ofstream out(HostPath(path), std::ios::binary | std::ios::trunc);
  if (out) out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Flushing brings out errors of buffered data while the stream can still report them; close can
  // fail too, hence the second check.
  if (out) out.flush();
  if (!out) fail();
  out.close();
  if (!out) fail();
}

namespace {

// Shared by both process lists of the journal. An entry has either exit_code or error, depending
// on whether the process started.
Json ProcessEntry(const ProcessRecord& p) {
  Json entry = {{"command_line", Utf8(p.command_line)},
                {"current_dir", Utf8(p.current_dir)},
                {"application", Utf8(p.application)},
                {"step", p.step},
                {"started", p.started}};
  if (p.started) {
    entry["exit_code"] = p.exit_code;
  } else {
    entry["error"] = p.error;
  }
  return entry;
}

Json NodeEntries(const std::vector<NodeAction>& nodes) {
  Json out = Json::array();
  for (const NodeAction& node : nodes) {
    out.push_back(
        {{"devinst", node.devinst}, {"instance_id", Utf8(node.instance_id)}, {"step", node.step}});
  }
  return out;
}

Json BindingEntries(const std::vector<NodeBinding>& bindings) {
  Json out = Json::array();
  for (const NodeBinding& binding : bindings) {
    // Each inner pair begins with a string, so nlohmann builds an object; one element of another
    // shape would turn the whole entry into an array.
    out.push_back({{"devinst", binding.devinst},
                   {"instance_id", Utf8(binding.instance_id)},
                   {"inf", Utf8(binding.driver_inf)},
                   {"problem", binding.problem},
                   {"by", Utf8(binding.by)},
                   {"step", binding.step}});
  }
  return out;
}

Json FileEntries(const std::vector<FileChange>& changes) {
  Json out = Json::array();
  for (const FileChange& change : changes) {
    out.push_back({{"path", Utf8(change.path)}, {"by", Utf8(change.by)}, {"step", change.step}});
  }
  return out;
}

}  // namespace

// Lists are written even when empty, unlike some parts of the machine file, so a reader of the
// journal finds each top-level key.
std::string SerializeJournal(const Journal& journal) {
  Json root = Json::object();
  Json processes = Json::array();
  for (const ProcessRecord& p : journal.processes) {
    Json entry = ProcessEntry(p);
    // Added after the shared part, and only here; the entries of process_starts go without these
    // two keys.
    entry["redirection_disabled"] = p.redirection_disabled;
    entry["waited"] = p.waited;
    processes.push_back(entry);
  }
  root["processes"] = processes;
  root["debug_output"] = StringArray(journal.debug_output);
  root["removed_devices"] = StringArray(journal.removed_devices);
  root["property_changes"] = StringArray(journal.property_changes);
  root["restarts"] = journal.restarts;
  root["reenumerations"] = journal.reenumerations;
  root["deleted_files"] = StringArray(journal.deleted_files);
  root["deleted_registry_values"] = StringArray(journal.deleted_registry_values);
  root["slept_ms"] = journal.slept_ms;

  Json starts = Json::array();
  for (const ProcessRecord& p : journal.process_starts) starts.push_back(ProcessEntry(p));
  root["process_starts"] = starts;
  Json removals = Json::array();
  for (const DeviceRemoval& removal : journal.device_removals) {
    removals.push_back({{"instance_id", Utf8(removal.instance_id)},
                        {"devinst", removal.devinst},
                        {"name", Utf8(removal.name)},
                        {"step", removal.step}});
  }
  root["device_removals"] = removals;
  root["file_deletions"] = FileEntries(journal.file_deletions);
  root["created_files"] = FileEntries(journal.created_files);
  Json registry = Json::array();
  for (const RegistryDeletion& deletion : journal.registry_deletions) {
    registry.push_back({{"value", Utf8(deletion.value)}, {"step", deletion.step}});
  }
  root["registry_deletions"] = registry;
  root["reenumerated_nodes"] = NodeEntries(journal.reenumerated_nodes);
  root["restarted_nodes"] = NodeEntries(journal.restarted_nodes);
  root["redetected_nodes"] = BindingEntries(journal.redetected_nodes);
  root["driver_bindings"] = BindingEntries(journal.driver_bindings);
  Json infs = Json::array();
  for (const InfDecision& inf : journal.inf_files) {
    infs.push_back({{"path", Utf8(inf.path)},
                    {"verdict", inf.verdict},
                    {"class", Utf8(inf.device_class)},
                    {"deleted", inf.deleted},
                    {"step", inf.step}});
  }
  root["inf_files"] = infs;
  Json refused = Json::array();
  for (const RefusedCall& call : journal.refused_calls) {
    Json entry = {{"call", call.call}, {"argument", Utf8(call.argument)}};
    // A refused call reports its exit code if it has one and its error otherwise, not both.
    if (call.exit_code) {
      entry["exit_code"] = *call.exit_code;
    } else {
      entry["error"] = call.error;
    }
    entry["step"] = call.step;
    refused.push_back(entry);
  }
  root["refused_calls"] = refused;
  // Worked out from the journal as it stands at this call.
  root["restart_needed"] = RestartNeeded(journal);
  Json failed = Json::array();
  for (const FailedStep& step : journal.failed_steps) {
    failed.push_back({{"operation", step.operation},
                      {"object", Utf8(step.object)},
                      {"error", step.error},
                      {"step", step.step}});
  }
  root["failed_steps"] = failed;
  return root.dump(2) + "\n";
}

}  // namespace sim
