#pragma once
// The dotfiles checkout that the backup tests link a home's configuration
// from, as its users keep theirs: built once for every test that needs it.
#include <string>

#include "harness/pty_harness.hpp"

namespace halvorn::testing {

// Below `root`: the Hyprland configuration of a checkout in dotfiles/hypr
// (a file, a script in a folder, a link of its own to the file), linked in
// as `home`/.config/hypr by a relative link; `home` is a folder right below
// `root`.
inline void make_dotfiles_hypr(const TempDir& root, const std::string& home) {
    root.write_file("dotfiles/hypr/hyprland.conf", "monitor=,preferred,auto,1\n");
    root.write_file("dotfiles/hypr/scripts/bar.sh", "#!/bin/sh\n");
    root.symlink("hyprland.conf", "dotfiles/hypr/current.conf");
    root.symlink("../../dotfiles/hypr", home + "/.config/hypr");
}

}  // namespace halvorn::testing
