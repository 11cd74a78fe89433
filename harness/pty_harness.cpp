#include "harness/pty_harness.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "harness/unprivileged.hpp"

namespace halvorn::testing {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// How long a descendant that keeps the pty open may stay quiet before the
// output of an exited child counts as complete.
constexpr std::chrono::milliseconds drain_quiet{250};

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 1000000 ? 1000000 : static_cast<int>(left);
}

// Only async-signal-safe calls from here on: the parent may have threads.
[[noreturn]] void child_fail(int report_fd, int err) {
    ssize_t ignored = write(report_fd, &err, sizeof err);
    (void)ignored;
    _exit(127);
}

}  // namespace

struct PtyProcess::Impl {
    int master = -1;
    pid_t pid = -1;
    bool reaped = false;
    int status = 0;
    bool eof = false;  // the child side is closed, nothing more to read
    std::string output;
    std::size_t frames = 0;
    std::size_t frame_scan = 0;  // output before this offset has been counted
    VtermScreen screen;

    Impl(int rows, int cols) : screen(rows, cols) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Here rather than in ~PtyProcess so a constructor that throws half-way
    // still closes the pty and reaps the child.
    ~Impl() {
        if (pid > 0 && !try_reap()) {
            // The whole process group, so a shell's children do not linger.
            kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
            int st = 0;
            while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
            }
        }
        if (master >= 0) close(master);
    }

    void count_frames() {
        static constexpr std::string_view marker = "\033[?25l";
        std::size_t next = frame_scan;
        for (std::size_t pos; (pos = output.find(marker, next)) != std::string::npos;) {
            ++frames;
            next = pos + marker.size();
        }
        // A marker may be split across reads: rescan its possible start.
        std::size_t partial = output.size() >= marker.size() ? output.size() - marker.size() + 1 : 0;
        frame_scan = next > partial ? next : partial;
    }

    // Answers the emulator gives to queries go back to the program, as a real
    // terminal would; they are tiny, so a best-effort write is enough.
    std::string forward_replies() {
        std::string replies = screen.take_replies();
        std::size_t done = 0;
        while (master >= 0 && done < replies.size()) {
            ssize_t n = write(master, replies.data() + done, replies.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        return replies;
    }

    // Reads everything available right now; returns whether anything came.
    bool read_available() {
        if (master < 0 || eof) return false;
        bool got = false;
        char buf[65536];
        for (;;) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                std::string_view chunk(buf, static_cast<std::size_t>(n));
                output.append(chunk);
                screen.feed(chunk);
                count_frames();
                forward_replies();
                got = true;
                continue;
            }
            if (n == 0) {
                eof = true;
                break;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            if (errno == EIO) {  // every slave descriptor is closed
                eof = true;
                break;
            }
            fail("read from pty master");
        }
        return got;
    }

    // Waits up to `ms` for output and reads it.
    void pump_once(int ms) {
        if (master < 0 || eof) {
            if (ms > 0) poll(nullptr, 0, ms);
            return;
        }
        pollfd p{master, POLLIN, 0};
        int r = poll(&p, 1, ms);
        if (r < 0 && errno != EINTR) fail("poll pty master");
        if (r > 0) read_available();
    }

    bool try_reap() {
        if (reaped) return true;
        int st = 0;
        pid_t r;
        do {
            r = waitpid(pid, &st, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid) {
            reaped = true;
            status = st;
        }
        return reaped;
    }
};

PtyProcess::PtyProcess(const PtyOptions& options)
    : impl_(std::make_unique<Impl>(options.rows, options.cols)) {
    if (options.argv.empty()) throw std::invalid_argument("PtyProcess: empty argv");

    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) fail("posix_openpt");
    impl_->master = master;
    if (grantpt(master) != 0) fail("grantpt");
    if (unlockpt(master) != 0) fail("unlockpt");
    char slave_name[128];
    if (ptsname_r(master, slave_name, sizeof slave_name) != 0) fail("ptsname_r");

    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(options.rows);
    ws.ws_col = static_cast<unsigned short>(options.cols);
    if (ioctl(master, TIOCSWINSZ, &ws) != 0) fail("TIOCSWINSZ");

    // Everything the child needs is built before fork: it must not allocate.
    std::vector<char*> argv;
    for (const std::string& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : options.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();
    const int slave_flags = O_RDWR | (options.controlling_tty ? 0 : O_NOCTTY);
    const bool controlling = options.controlling_tty;
    const bool stdin_is_pty = options.stdin_is_pty;
    const bool unprivileged = options.unprivileged;
    const bool nonblocking = options.nonblocking;

    // The child reports a failed exec through this pipe; a clean exec closes
    // it, so the parent also knows the slave is open before it reads.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) fail("pipe2");

    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        close(report[0]);
        close(report[1]);
        errno = err;
        fail("fork");
    }
    if (pid == 0) {
        close(report[0]);
        if (setsid() < 0) child_fail(report[1], errno);
        int slave = open(slave_name, slave_flags);
        if (slave < 0) child_fail(report[1], errno);
        if (controlling && ioctl(slave, TIOCSCTTY, 0) != 0) child_fail(report[1], errno);
        int in = slave;
        if (!stdin_is_pty) {
            in = open("/dev/null", O_RDONLY);
            if (in < 0) child_fail(report[1], errno);
        }
        if (dup2(in, 0) < 0 || dup2(slave, 1) < 0 || dup2(slave, 2) < 0) child_fail(report[1], errno);
        if (in > 2) close(in);
        if (slave > 2 && slave != in) close(slave);
        if (nonblocking) {
            const int flags = fcntl(1, F_GETFL);
            if (flags < 0 || fcntl(1, F_SETFL, flags | O_NONBLOCK) != 0) child_fail(report[1], errno);
        }
        if (unprivileged && !drop_root()) child_fail(report[1], errno);
        if (cwd != nullptr && chdir(cwd) != 0) child_fail(report[1], errno);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        execve(argv[0], argv.data(), envp.data());
        child_fail(report[1], errno);
    }

    impl_->pid = pid;
    close(report[1]);
    int child_errno = 0;
    ssize_t n;
    do {
        n = read(report[0], &child_errno, sizeof child_errno);
    } while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n > 0) {
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        impl_->reaped = true;
        errno = child_errno;
        fail("starting " + options.argv[0]);
    }

    int fl = fcntl(master, F_GETFL);
    if (fl < 0 || fcntl(master, F_SETFL, fl | O_NONBLOCK) != 0) fail("fcntl O_NONBLOCK");
}

PtyProcess::~PtyProcess() = default;

pid_t PtyProcess::pid() const { return impl_->pid; }
int PtyProcess::master_fd() const { return impl_->master; }

void PtyProcess::send(std::string_view bytes) {
    if (impl_->master < 0) throw std::logic_error("PtyProcess::send after close_master");
    const auto deadline = Clock::now() + 5000ms;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(impl_->master, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The input queue is full; keep draining output so a child that is
            // itself blocked on writing can make progress.
            if (Clock::now() >= deadline) throw std::runtime_error("PtyProcess::send timed out");
            pollfd p{impl_->master, POLLIN | POLLOUT, 0};
            if (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) impl_->read_available();
            continue;
        }
        fail("write to pty master");
    }
}

bool PtyProcess::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    impl_->read_available();
    for (;;) {
        if (done()) return true;
        int left = remaining_ms(deadline);
        if (left == 0) return false;
        // The caller's condition may look elsewhere than the output (a file a
        // tool writes, the pty's attributes): re-check it every 10 ms.
        impl_->pump_once(std::min(left, 10));
    }
}

bool PtyProcess::wait_for_output(std::string_view bytes, std::chrono::milliseconds timeout) {
    return pump_until([&] { return impl_->output.find(bytes) != std::string::npos; }, timeout);
}

bool PtyProcess::wait_for_screen_text(std::string_view text, std::chrono::milliseconds timeout) {
    return pump_until([&] { return impl_->screen.text().find(text) != std::string::npos; }, timeout);
}

std::size_t PtyProcess::frames() const { return impl_->frames; }

bool PtyProcess::wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) {
    return pump_until([&] { return impl_->frames >= count; }, timeout);
}

std::string PtyProcess::move_mouse(int row, int col) {
    if (impl_->master < 0) throw std::logic_error("PtyProcess::move_mouse after close_master");
    // The modes as the program last set them.
    impl_->read_available();
    impl_->screen.move_mouse(row, col);
    return impl_->forward_replies();
}

void PtyProcess::resize(int rows, int cols) {
    if (impl_->master < 0) throw std::logic_error("PtyProcess::resize after close_master");
    // Take in what was drawn at the old size before the screen changes shape.
    impl_->read_available();
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    if (ioctl(impl_->master, TIOCSWINSZ, &ws) != 0) fail("TIOCSWINSZ");
    impl_->screen.resize(rows, cols);
}

void PtyProcess::close_master() {
    if (impl_->master < 0) return;
    close(impl_->master);
    impl_->master = -1;
}

const std::string& PtyProcess::output() const { return impl_->output; }
VtermScreen& PtyProcess::screen() { return impl_->screen; }

int PtyProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        impl_->read_available();
        if (impl_->try_reap()) {
            // What the child wrote last may still be on its way through the
            // pty (the kernel hands it to the master side from a work queue,
            // late on a loaded machine): read until every slave descriptor is
            // closed, or until a descendant that keeps one open has been
            // quiet for a while.
            for (auto quiet_since = Clock::now();
                 impl_->master >= 0 && !impl_->eof && Clock::now() - quiet_since < drain_quiet &&
                 remaining_ms(deadline) > 0;) {
                const std::size_t had = impl_->output.size();
                impl_->pump_once(10);
                if (impl_->output.size() != had) quiet_since = Clock::now();
            }
            return impl_->status;
        }
        int left = remaining_ms(deadline);
        if (left == 0) return -1;
        // Output wakes the poll at once; otherwise look at the child every 10 ms.
        impl_->pump_once(std::min(left, 10));
    }
}

PtyProcess::termios_snapshot PtyProcess::attributes() const {
    if (impl_->master < 0) throw std::logic_error("PtyProcess::attributes after close_master");
    termios t{};
    if (tcgetattr(impl_->master, &t) != 0) fail("tcgetattr");
    return {(t.c_lflag & ECHO) != 0, (t.c_lflag & ICANON) != 0, (t.c_lflag & ISIG) != 0};
}

std::string halvorn_binary() {
    const char* bin = std::getenv("HALVORN_BIN");
    if (bin == nullptr || *bin == '\0') throw std::runtime_error("HALVORN_BIN is not set");
    return bin;
}

namespace {

// Removes a tree without following links. Folders a test made unreadable are
// opened up first so they can be emptied.
void remove_tree(const fs::path& p) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(p, ec);
    if (ec) return;
    if (fs::is_directory(st)) {
        fs::permissions(p, fs::perms::owner_all, fs::perm_options::add, ec);
        std::vector<fs::path> children;
        for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
            children.push_back(it->path());
        for (const fs::path& child : children) remove_tree(child);
    }
    fs::remove(p, ec);
}

fs::path inside(const std::string& root, const std::string& relative) {
    fs::path rel(relative);
    if (rel.is_absolute() || relative.empty())
        throw std::invalid_argument("TempDir: path must be relative: " + relative);
    return fs::path(root) / rel;
}

}  // namespace

TempDir::TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    std::string templ = base + "/halvorn-test-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) fail("mkdtemp " + templ);
    path_ = templ;
}

TempDir::~TempDir() {
    if (!path_.empty()) remove_tree(path_);
}

void TempDir::write_file(const std::string& relative, std::string_view content) const {
    fs::path full = inside(path_, relative);
    fs::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("TempDir: cannot create " + full.string());
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    if (!out) throw std::runtime_error("TempDir: cannot write " + full.string());
}

void TempDir::make_dir(const std::string& relative) const {
    fs::create_directories(inside(path_, relative));
}

void TempDir::symlink(const std::string& target, const std::string& relative) const {
    fs::path full = inside(path_, relative);
    fs::create_directories(full.parent_path());
    if (::symlink(target.c_str(), full.c_str()) != 0) fail("symlink " + full.string());
}

}  // namespace halvorn::testing
