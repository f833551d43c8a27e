# Turns a text file into a C++ source that defines sim::SampleMachineJson().
# Usage: cmake -DINPUT=file.json -DOUTPUT=file.cpp -P embed_text.cmake
file(READ "${INPUT}" content HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${content}")
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <string_view>\n"
  "namespace sim {\n"
  "namespace { constexpr char kSample[] = {${bytes} 0}; }\n"
  "std::string_view SampleMachineJson() { return {kSample, sizeof kSample - 1}; }\n"
  "}  // namespace sim\n")
