#pragma once
// Terminal events as the decoder produces them and the event loop consumes them.
#include <cstdint>
#include <string>
#include <variant>

namespace halvorn::term {

enum class KeyCode : std::uint8_t {
    Char,  // `ch` holds the character
    Up, Down, Left, Right,
    Home, End, PageUp, PageDown, Insert, Delete,
    Backspace, Enter, Tab, BackTab, Esc,
    F,     // function key; `f_number` holds 1..24
};

enum Modifier : std::uint8_t {
    mod_none = 0,
    mod_shift = 1,
    mod_alt = 2,
    mod_ctrl = 4,
    mod_super = 8,
};

struct KeyEvent {
    KeyCode code = KeyCode::Char;
    char32_t ch = 0;
    std::uint8_t f_number = 0;
    std::uint8_t modifiers = mod_none;
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

enum class MouseKind : std::uint8_t { Down, Up, Drag, Moved, ScrollUp, ScrollDown, ScrollLeft, ScrollRight };
enum class MouseButton : std::uint8_t { Left, Middle, Right, None };

struct MouseEvent {
    MouseKind kind = MouseKind::Moved;
    MouseButton button = MouseButton::None;
    std::uint16_t column = 0;  // 0-based
    std::uint16_t row = 0;     // 0-based
    std::uint8_t modifiers = mod_none;
    friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

// The window size changed; the next frame measures it.
struct ResizeEvent {
    friend bool operator==(const ResizeEvent&, const ResizeEvent&) = default;
};

struct FocusEvent {
    bool gained = false;
    friend bool operator==(const FocusEvent&, const FocusEvent&) = default;
};

struct PasteEvent {
    std::string text;
    friend bool operator==(const PasteEvent&, const PasteEvent&) = default;
};

// A control string from the terminal (OSC, DCS, APC, PM or SOS, from its
// introducer to its terminator): the reply to some program's query, never
// typed by a person. It carries nothing; the content is discarded unread.
struct ControlStringEvent {
    friend bool operator==(const ControlStringEvent&, const ControlStringEvent&) = default;
};

using Event = std::variant<KeyEvent, MouseEvent, ResizeEvent, FocusEvent, PasteEvent, ControlStringEvent>;

}  // namespace halvorn::term
