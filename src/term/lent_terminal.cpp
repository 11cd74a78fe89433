/*
 * Ignores SIGINT and SIGQUIT for the lifetime of a loan, remembering their earlier dispositions,
 * and brackets the loan with lend_terminal and reclaim_terminal; the destructor undoes the steps
 * in the reverse order.
 */
#include "term/lent_terminal.hpp"

#include "term/restore_internal.hpp"

namespace halvorn::term {

LentTerminal::LentTerminal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (Interrupt& interrupt : interrupts_) {
        struct sigaction before {};
        // A failed sigaction leaves `before` empty, so the destructor leaves that signal's
        // disposition as it is.
        if (::sigaction(interrupt.signo, &ignore, &before) == 0) interrupt.before = before;
    }
    lend_terminal();
}

LentTerminal::~LentTerminal() {
    reclaim_terminal();
    for (const Interrupt& interrupt : interrupts_) {
        if (interrupt.before) ::sigaction(interrupt.signo, &*interrupt.before, nullptr);
    }
}

sigset_t child_defaults(const LentTerminal* lent) {
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    // With no loan, only SIGPIPE goes back to its default.
    if (lent == nullptr) return defaults;
    for (const LentTerminal::Interrupt& interrupt : lent->interrupts_) {
        // A disposition that could not be read counts as not ignored.
        if (!interrupt.before || interrupt.before->sa_handler != SIG_IGN) sigaddset(&defaults, interrupt.signo);
    }
    return defaults;
}

}  // namespace halvorn::term
