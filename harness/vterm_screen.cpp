#include "harness/vterm_screen.hpp"

#include <vterm.h>

#include <stdexcept>

#include "text/utf8.hpp"
#include "text/width.hpp"

namespace halvorn::testing {

namespace {

// The default-colour flags are checked first: libvterm keeps the palette
// value in the union as well, and a test must see "Default", not whatever
// the palette maps it to.
ScreenColor convert(const VTermColor& c, bool foreground) {
    ScreenColor out;
    if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) {
        out.kind = ScreenColor::Kind::Default;
    } else if (VTERM_COLOR_IS_INDEXED(&c)) {
        out.kind = ScreenColor::Kind::Indexed;
        out.index = c.indexed.idx;
    } else {
        out.kind = ScreenColor::Kind::Rgb;
        out.r = c.rgb.red;
        out.g = c.rgb.green;
        out.b = c.rgb.blue;
    }
    return out;
}

// libvterm marks the right half of a wide character with this value.
constexpr std::uint32_t kWideContinuation = 0xFFFFFFFFu;

}  // namespace

struct VtermScreen::Impl {
    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    int rows = 0;
    int cols = 0;
    bool alt_screen = false;
    bool cursor_visible = true;
    std::string replies;
    VTermScreenCallbacks callbacks{};

    static int on_settermprop(VTermProp prop, VTermValue* val, void* user) {
        auto* self = static_cast<Impl*>(user);
        if (prop == VTERM_PROP_ALTSCREEN) self->alt_screen = val->boolean != 0;
        if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible = val->boolean != 0;
        return 1;
    }

    static void on_output(const char* bytes, size_t len, void* user) {
        static_cast<Impl*>(user)->replies.append(bytes, len);
    }
};

VtermScreen::VtermScreen(int rows, int cols) : impl_(std::make_unique<Impl>()) {
    impl_->vt = vterm_new(rows, cols);
    if (impl_->vt == nullptr) throw std::runtime_error("vterm_new failed");
    impl_->rows = rows;
    impl_->cols = cols;
    vterm_set_utf8(impl_->vt, 1);
    vterm_output_set_callback(impl_->vt, &Impl::on_output, impl_.get());
    impl_->screen = vterm_obtain_screen(impl_->vt);
    impl_->callbacks.settermprop = &Impl::on_settermprop;
    vterm_screen_set_callbacks(impl_->screen, &impl_->callbacks, impl_.get());
    vterm_screen_enable_altscreen(impl_->screen, 1);
    vterm_screen_reset(impl_->screen, 1);
}

VtermScreen::~VtermScreen() {
    if (impl_ && impl_->vt) vterm_free(impl_->vt);
}

void VtermScreen::feed(std::string_view bytes) {
    if (bytes.empty()) return;
    vterm_input_write(impl_->vt, bytes.data(), bytes.size());
    vterm_screen_flush_damage(impl_->screen);
}

void VtermScreen::resize(int rows, int cols) {
    vterm_set_size(impl_->vt, rows, cols);
    impl_->rows = rows;
    impl_->cols = cols;
}

int VtermScreen::rows() const { return impl_->rows; }
int VtermScreen::cols() const { return impl_->cols; }

// libvterm keeps a wide character's right half marked as such when a write
// or an erase takes its left half away, and then counts the cell before it
// as two wide. A terminal shows nothing of such an orphaned half, and GNU
// screen 5 blanks it in its own model (so it skips it when erasing): a
// marked cell is a right half only after a wide character, else it is a
// blank of its own.
bool VtermScreen::right_half(int row, int col) const {
    if (col <= 0 || col >= impl_->cols) return false;
    VTermScreenCell here{}, left{};
    vterm_screen_get_cell(impl_->screen, VTermPos{row, col}, &here);
    vterm_screen_get_cell(impl_->screen, VTermPos{row, col - 1}, &left);
    return here.chars[0] == kWideContinuation && left.chars[0] != kWideContinuation && left.chars[0] != 0 &&
           text::char_width(static_cast<char32_t>(left.chars[0])) == 2;
}

ScreenCell VtermScreen::cell(int row, int col) const {
    if (row < 0 || row >= impl_->rows || col < 0 || col >= impl_->cols)
        throw std::out_of_range("VtermScreen::cell outside the screen");
    VTermScreenCell c{};
    VTermPos pos{row, col};
    vterm_screen_get_cell(impl_->screen, pos, &c);

    ScreenCell out;
    if (c.chars[0] == kWideContinuation) {
        out.width = right_half(row, col) ? 0 : 1;
    } else {
        out.width = c.width == 2 && !right_half(row, col + 1) ? 1 : c.width;
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && c.chars[i] != 0; ++i)
            out.chars.push_back(static_cast<char32_t>(c.chars[i]));
    }
    out.fg = convert(c.fg, true);
    out.bg = convert(c.bg, false);
    out.bold = c.attrs.bold != 0;
    out.underline = c.attrs.underline != 0;
    out.italic = c.attrs.italic != 0;
    out.reverse = c.attrs.reverse != 0;
    return out;
}

std::string VtermScreen::row_text(int row) const {
    std::string out;
    for (int col = 0; col < impl_->cols; ++col) {
        ScreenCell c = cell(row, col);
        if (c.width == 0) continue;
        if (c.chars.empty()) {
            out.push_back(' ');
            continue;
        }
        for (char32_t ch : c.chars) text::append_utf8(out, ch);
    }
    return out;
}

std::string VtermScreen::text() const {
    std::string out;
    for (int row = 0; row < impl_->rows; ++row) {
        if (row > 0) out.push_back('\n');
        out += row_text(row);
    }
    return out;
}

bool VtermScreen::alt_screen() const { return impl_->alt_screen; }
bool VtermScreen::cursor_visible() const { return impl_->cursor_visible; }

VtermScreen::Position VtermScreen::cursor() const {
    VTermPos pos;
    vterm_state_get_cursorpos(vterm_obtain_state(impl_->vt), &pos);
    return {pos.row, pos.col};
}

void VtermScreen::move_mouse(int row, int col) { vterm_mouse_move(impl_->vt, row, col, VTERM_MOD_NONE); }

std::string VtermScreen::take_replies() {
    std::string out;
    out.swap(impl_->replies);
    return out;
}

}  // namespace halvorn::testing
