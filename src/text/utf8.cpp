/*
 * Encodes scalars as UTF-8 and checks whole strings with decode_step, the header's single decoding
 * rule.
 */
#include "text/utf8.hpp"

namespace halvorn::text {

void append_utf8(std::string& out, char32_t ch) {
    // Surrogates and values past U+10FFFF become U+FFFD, so the bytes appended are always
    // well-formed.
    if (!is_scalar_value(ch)) ch = replacement;
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        // Example: U+00E9 gives 0xC0 | 0x03 = C3, then 0x80 | 0x29 = A9.
        out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Utf8Step step = decode_step(bytes.substr(pos));
        // Incomplete fails too, so a string cut inside a sequence is not valid.
        if (step.result != Utf8Step::Result::Scalar) return false;
        pos += step.length;
    }
    return true;
}

}  // namespace halvorn::text
