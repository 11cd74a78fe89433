#pragma once
// Events as the tests of the input decoder and the input queue write them:
// each built in a word, and printed readably when a test fails. Included
// from beside it ("test_events.hpp"), as no other layer's tests need it.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "term/event.hpp"

namespace halvorn::term {

// Found by gtest through the events' own namespace.
inline void PrintTo(const KeyEvent& k, std::ostream* os) {
    *os << "Key{code=" << int(k.code) << " ch=U+" << std::hex << std::uint32_t(k.ch) << std::dec
        << " f=" << int(k.f_number) << " mods=" << int(k.modifiers) << "}";
}
inline void PrintTo(const MouseEvent& m, std::ostream* os) {
    *os << "Mouse{kind=" << int(m.kind) << " button=" << int(m.button) << " col=" << m.column
        << " row=" << m.row << " mods=" << int(m.modifiers) << "}";
}
inline void PrintTo(const FocusEvent& f, std::ostream* os) { *os << "Focus{" << f.gained << "}"; }
inline void PrintTo(const PasteEvent& p, std::ostream* os) {
    *os << "Paste{" << ::testing::PrintToString(p.text) << "}";
}
inline void PrintTo(const ResizeEvent&, std::ostream* os) { *os << "Resize"; }
inline void PrintTo(const ControlStringEvent&, std::ostream* os) { *os << "ControlString"; }

namespace test_events {

inline KeyEvent key(KeyCode code, std::uint8_t mods = mod_none) {
    KeyEvent k;
    k.code = code;
    k.modifiers = mods;
    return k;
}
inline KeyEvent ch(char32_t c, std::uint8_t mods = mod_none) {
    KeyEvent k = key(KeyCode::Char, mods);
    k.ch = c;
    return k;
}
inline KeyEvent fk(int n, std::uint8_t mods = mod_none) {
    KeyEvent k = key(KeyCode::F, mods);
    k.f_number = static_cast<std::uint8_t>(n);
    return k;
}
inline MouseEvent mouse(MouseKind kind, MouseButton button, std::uint16_t col, std::uint16_t row,
                        std::uint8_t mods = mod_none) {
    return MouseEvent{kind, button, col, row, mods};
}

inline constexpr std::uint8_t shift = mod_shift, alt = mod_alt, ctrl = mod_ctrl, super = mod_super;

// `s` as reads of one byte each.
inline std::vector<std::string> bytewise(std::string_view s) {
    std::vector<std::string> reads;
    for (char c : s) reads.emplace_back(1, c);
    return reads;
}

}  // namespace test_events
}  // namespace halvorn::term
