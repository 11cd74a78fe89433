#pragma once
// How the end-to-end tests start a program in a pseudo-terminal: with an
// environment of its own, so that nothing of the caller's (its search path,
// terminal, home, rclone's configuration) reaches the run, written once for
// every file that starts one.
#include <string>
#include <utility>
#include <vector>

#include "harness/pty_harness.hpp"

namespace halvorn::testing {

// PATH with `tools` (when not empty) searched before /usr/bin:/bin, an
// xterm as TERM, and `home` as HOME.
inline std::vector<std::string> program_env(const std::string& home, const std::string& tools = {}) {
    return {"PATH=" + (tools.empty() ? std::string() : tools + ":") + "/usr/bin:/bin", "TERM=xterm-256color",
            "HOME=" + home};
}

// The same for a run that reaches the real rclone: its configuration and
// its cache in `scratch`, never the user's.
inline std::vector<std::string> backup_env(const std::string& home, const std::string& tools,
                                           const std::string& scratch) {
    std::vector<std::string> env = program_env(home, tools);
    env.push_back("RCLONE_CONFIG=" + scratch + "/rclone.conf");
    env.push_back("XDG_CACHE_HOME=" + scratch + "/cache");
    return env;
}

// The built program with `env`, in a terminal of the harness's size.
inline PtyOptions program_options(std::vector<std::string> env) {
    PtyOptions options;
    options.argv = {halvorn_binary()};
    options.env = std::move(env);
    return options;
}

}  // namespace halvorn::testing
