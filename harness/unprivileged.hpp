#pragma once
// Running part of a test as an ordinary user. The suite usually runs as root,
// and root passes every permission check, so what depends on permissions runs
// in a forked child that has given root up.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace halvorn::testing {

// The user and group the child becomes ("nobody" on Debian).
inline constexpr uid_t unprivileged_id = 65534;

// True when this process runs as root, so that the helpers below do anything.
bool running_as_root();

// In a forked child: when running as root, drops the supplementary groups,
// then the group, then the user to unprivileged_id. Async-signal-safe, so a
// child of a process with threads may call it. False when a step failed.
bool drop_root();

// When running as root, gives `path` and everything below it (links
// themselves, never what they point to) to unprivileged_id.
void hand_over(const std::string& path);

// Copies the program at `program` into `folder` (created when missing) as an
// executable file of the same name and returns the copy's path. The ordinary
// user may be unable to reach the built program at all, as when the checkout
// lies in root's home (mode 0700); a copy inside a fixture that is then
// handed over is always within its reach.
std::string copy_program(const std::string& program, const std::string& folder);

// How long a child of the helpers below may take before it counts as hung.
inline constexpr std::chrono::milliseconds child_bound{20000};

// Runs `body` as an ordinary user and returns what it returned: in a forked
// child that dropped root when running as root, else right here. When the
// child cannot drop root, does not end normally or not within child_bound,
// the text says so.
std::string run_unprivileged(const std::function<std::string()>& body);

// One of several ordinary users a test plays (the user and someone else
// sharing the machine), with the group that is their only one.
struct Identity {
    uid_t uid;
    gid_t group;
};

// The user of run_unprivileged.
inline constexpr Identity unprivileged_identity{unprivileged_id, unprivileged_id};

// drop_root, to `who`.
bool drop_root_to(Identity who);

// hand_over, to `who`.
void hand_over_to(const std::string& path, Identity who);

// run_unprivileged as `who`. Running as root, `as_root_first` (when given)
// runs in the child before it drops root, to give the child something of its
// own (a mount namespace); a text it returns ends the child with that text
// instead of running `body`. Not running as root, `body` runs right here,
// and only when `as_root_first` is empty. The child leads a process group
// that goes with it: once `bound` has passed without its result, the whole
// group is killed (the tools it started included) and the text says so.
std::string run_as(Identity who, const std::function<std::string()>& body,
                   const std::function<std::string()>& as_root_first = {},
                   std::chrono::milliseconds bound = child_bound);

}  // namespace halvorn::testing
