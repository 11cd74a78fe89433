#pragma once
// A process a test starts ends with the test. A test that returns early (a
// failed ASSERT) or throws must not leave its child behind, nor what the
// child started: a tool left running keeps the runner's output pipe open,
// and the runner waits on it until its own time-out.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace halvorn::testing {

using namespace std::chrono_literals;

// A forked child that leads a process group of its own, which everything it
// starts joins unless it leaves on purpose. When the scope ends, however it
// ends, the whole group is killed and the child reaped.
class ChildGroup {
public:
    // What the child leads: a process group, or a new session (for a child
    // that takes a terminal as its controlling one).
    enum class Leads { Group, Session };

    // Forks. The child becomes the leader first, then runs `body` and exits
    // with what it returns (_exit: the test framework's exit handlers belong
    // to the parent); an exception from `body` exits with 126. Where the
    // test has threads, `body` makes only async-signal-safe calls. Throws
    // when the fork fails.
    explicit ChildGroup(const std::function<int()>& body, Leads leads = Leads::Group);
    ~ChildGroup();
    ChildGroup(const ChildGroup&) = delete;
    ChildGroup& operator=(const ChildGroup&) = delete;

    pid_t pid() const { return pid_; }

    // Waits at most `timeout` for the child to end: its wait status, or
    // nullopt while it still runs.
    std::optional<int> wait(std::chrono::milliseconds timeout);

    // Kills the whole group now and reaps the child: its wait status.
    int kill();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// What a reader got from a pipe: everything up to its end, unless time ran
// out first (`ended` false).
struct PipeText {
    std::string text;
    bool ended = false;
};

// Reads `fd` until every writer has closed it, for at most `timeout`.
PipeText read_until_closed(int fd, std::chrono::milliseconds timeout);

}  // namespace halvorn::testing
