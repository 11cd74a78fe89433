#pragma once
// remove_tree with a hook at the moment another process could change the
// tree under it, so tests can make that change at a fixed point.
#include <cstddef>
#include <functional>
#include <string>

#include "backup/remove_tree.hpp"

namespace halvorn::backup {

// Called when the removal has found that `name` in `parent` (a descriptor, or
// AT_FDCWD for the path given) is a folder, each time before it opens it by
// name: twice for a folder its owner cannot read (first to read it, then
// O_PATH to open it up). `depth` is the number of folders above it in the
// tree: 0 for the path given.
using BeforeOpening = std::function<void(int parent, const std::string& name, std::size_t depth)>;

// Called, for a folder its owner cannot read, right after its O_PATH opening
// and before its mode changes through that descriptor and it is opened again
// through it; the same arguments.
using AfterPathOpening = BeforeOpening;

base::Status remove_tree_with(const std::string& path, const BeforeOpening& before_opening,
                              const AfterPathOpening& after_path_opening = {});

}  // namespace halvorn::backup
