#pragma once
// Removing a run's staging folder, also where cp copied read-only folders.
#include <string>

#include "base/io_error.hpp"

namespace halvorn::backup {

// Removes `path` and everything below it. Links are removed themselves, never
// followed. cp -r keeps a source folder's mode, so a folder of the tree may be
// read-only or unsearchable even for its owner: every folder first gets owner
// read, write and search permission, so it can be emptied, through a
// descriptor opened without following links, so that a link swapped in for a
// folder never passes the mode on to its target. Any depth is removed with a
// bounded number of descriptors. A failure does not stop the removal: what
// cannot be removed stays, and the rest goes. Returns the first failure (an
// unlink refused, a folder that could not be opened or reached again),
// success when nothing stays. A name that is gone already (nothing at
// `path`, an entry removed meanwhile) is no failure: there is nothing left
// to remove.
base::Status remove_tree(const std::string& path);

// remove_tree for `name` in the open folder `folder` (a descriptor, O_PATH
// will do): removed from that folder, whatever its own path names by now.
base::Status remove_tree_at(int folder, const std::string& name);

}  // namespace halvorn::backup
