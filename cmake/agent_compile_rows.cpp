// The build's check of the agent template's dispatch against the agent
// command table (agent_compile_rows.hpp): agent_compile_rows <template>
// <stamp> prints every fault and fails, or writes the stamp file.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "agent_compile_rows.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: agent_compile_rows <template> <stamp>\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "agent template: cannot read " << argv[1] << "\n";
    return 2;
  }
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  const auto faults = agent_rows::check_dispatch(text, agent::kCommandTable);
  if (!faults.empty()) {
    std::cerr << argv[1] << ": the dispatch does not match src/zeziru/agent/commands.hpp:\n";
    for (const std::string& fault : faults) std::cerr << "  " << fault << "\n";
    return 1;
  }
  std::ofstream(argv[2], std::ios::binary | std::ios::trunc) << "the template dispatches every row of the table\n";
  return 0;
}
