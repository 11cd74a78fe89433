#include "term/lent_terminal.hpp"

#include <cstddef>

#include "term/restore_internal.hpp"

namespace halvorn::term {

LentTerminal::LentTerminal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (std::size_t i = 0; i < std::size(interrupts_); ++i) {
        saved_ok_[i] = ::sigaction(interrupts_[i], &ignore, &saved_[i]) == 0;
    }
    lend_terminal();
}

LentTerminal::~LentTerminal() {
    reclaim_terminal();
    for (std::size_t i = 0; i < std::size(interrupts_); ++i) {
        if (saved_ok_[i]) ::sigaction(interrupts_[i], &saved_[i], nullptr);
    }
}

sigset_t child_defaults(const LentTerminal* lent) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (lent == nullptr) return defaults;
    for (std::size_t i = 0; i < std::size(LentTerminal::interrupts_); ++i) {
        // A disposition that could not be read counts as not ignored.
        if (!lent->saved_ok_[i] || lent->saved_[i].sa_handler != SIG_IGN) {
            sigaddset(&defaults, LentTerminal::interrupts_[i]);
        }
    }
    return defaults;
}

}  // namespace halvorn::term
