// Disjoint sets kept as a parent list: every node starts as its own root and
// joining two sets points one root at the other.
#pragma once

#include <cstddef>
#include <vector>

namespace support {

// The root of node i's set; points every node on the way directly at it.
inline std::size_t find_root(std::vector<std::size_t>& parent, std::size_t i) {
  std::size_t root = i;
  while (parent[root] != root) root = parent[root];
  while (parent[i] != root) {
    const std::size_t next = parent[i];
    parent[i] = root;
    i = next;
  }
  return root;
}

}  // namespace support
