#include "harness/gnu_screen.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace halvorn::testing {

namespace {

constexpr const char* session = "halvorn-test";

// The server whose socket is in `sockets`, or -1: screen names the socket
// "<pid>.<session>" after its server's process.
pid_t server_in(const std::string& sockets) {
    DIR* dir = ::opendir(sockets.c_str());
    if (dir == nullptr) return -1;
    const std::string suffix = std::string(".") + session;
    pid_t server = -1;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        const std::size_t dot = name.find('.');
        if (dot == 0 || dot == std::string::npos || name.substr(dot) != suffix ||
            name.find_first_not_of("0123456789") != dot)
            continue;
        server = static_cast<pid_t>(std::stol(name.substr(0, dot)));
        break;
    }
    ::closedir(dir);
    return server;
}

// Whether `pid` is a screen process that has not ended (an ended one the
// system has not reaped yet shows as a zombie).
bool running_screen(pid_t pid) {
    if (pid <= 0) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::ostringstream content;
    content << in.rdbuf();
    const std::string stat = content.str();
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat.size()) return false;
    return stat.substr(open + 1, close - open - 1) == "screen" && stat[close + 2] != 'Z';
}

}  // namespace

bool gnu_screen_has_truecolor() {
    static const bool known = [] {
        // "Screen version 4.09.00 (GNU) 30-Jan-22", "Screen version 5.0.2 (build on ...)"
        FILE* out = ::popen("/usr/bin/screen --version 2>/dev/null", "r");
        if (out == nullptr) return false;
        char line[256] = {};
        const bool read = std::fgets(line, sizeof line, out) != nullptr;
        ::pclose(out);
        int major = 0, minor = 0;
        if (!read || std::sscanf(line, "Screen version %d.%d", &major, &minor) != 2) return false;
        return major >= 5 || (major == 4 && minor >= 99);
    }();
    return known;
}

GnuScreen::GnuScreen(const TempDir& dir, const PtyOptions& inner) {
    dir.write_file("screenrc", std::string("startup_message off\nhardstatus off\ndefutf8 on\n") +
                                   (gnu_screen_has_truecolor() ? "truecolor on\n" : ""));
    dir.make_dir("screen-sockets");
    const std::string sockets = dir.path() + "/screen-sockets";
    // screen refuses a socket folder that others may read.
    if (::chmod(sockets.c_str(), 0700) != 0) throw std::runtime_error("chmod " + sockets);
    PtyOptions outer = inner;
    outer.argv = {"/usr/bin/screen", "-U", "-c", dir.path() + "/screenrc", "-S", session};
    outer.argv.insert(outer.argv.end(), inner.argv.begin(), inner.argv.end());
    outer.env.push_back("SCREENDIR=" + sockets);
    outer.env.push_back("LANG=C.UTF-8");
    terminal_ = std::make_unique<PtyProcess>(outer);
    // Known before the test goes on, so that the destructor can end it
    // however soon the test fails.
    if (!terminal_->pump_until([&] { return (server_ = server_in(sockets)) > 0; }))
        throw std::runtime_error("GNU screen started no server in " + sockets + "; its terminal shows:\n" +
                                 terminal_->screen().text());
}

GnuScreen::~GnuScreen() {
    // On SIGTERM the server hangs up on its window and ends, and its front
    // end in the terminal with it; one still there after that is killed. A
    // server whose window closed has ended already.
    if (!running_screen(server_)) return;
    ::kill(server_, SIGTERM);
    if (!terminal_->pump_until([this] { return !running_screen(server_); }, 5000ms)) ::kill(server_, SIGKILL);
}

}  // namespace halvorn::testing
