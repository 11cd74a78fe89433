#pragma once
// UTF-8: one decoding step, the encoder, and the checks built on them. The
// one place that knows which byte sequences are well-formed.
#include <cstddef>
#include <string>
#include <string_view>

namespace halvorn::text {

// U+FFFD, shown in place of whatever cannot be decoded or sent.
inline constexpr char32_t replacement = 0xFFFD;

// True for Unicode scalar values: code points up to U+10FFFF except the surrogates.
constexpr bool is_scalar_value(char32_t ch) { return ch <= 0x10FFFF && (ch < 0xD800 || ch > 0xDFFF); }

struct Utf8Step {
    enum class Result : unsigned char {
        Scalar,      // `scalar` is the value of the first `length` bytes
        Incomplete,  // all `length` bytes are a well-formed start of a longer sequence
        Invalid,     // the first `length` (> 0) bytes start no well-formed sequence
    };
    Result result;
    char32_t scalar;
    std::size_t length;
};

// Decodes the sequence at the start of `bytes` (which must not be empty).
// Only shortest forms of scalar values are well-formed. An Invalid step ends
// before the first byte that cannot continue the sequence, so that byte
// starts the next one. It is inline, so that plain ASCII stays a branch
// with no call in the input decoder and in set_string.
constexpr Utf8Step decode_step(std::string_view bytes) {
    using Result = Utf8Step::Result;
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) return {Result::Scalar, lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    // The lead byte gives the length. The second byte's range is narrowed to
    // rule out overlong forms (E0, F0), surrogates (ED) and values past U+10FFFF (F4).
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // A stray continuation byte, the overlong leads C0 and C1, or F5 to FF.
        return {Result::Invalid, 0, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i == bytes.size()) return {Result::Incomplete, 0, i};
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b < low || b > high) return {Result::Invalid, 0, i};
        low = 0x80;
        high = 0xBF;
        value = (value << 6) | (b & 0x3F);
    }
    return {Result::Scalar, value, length};
}

// Decodes one scalar from `text` starting at `pos`, advancing `pos`.
// Malformed and cut-off input yields U+FFFD and advances by at least one byte.
inline char32_t next_scalar(std::string_view text, std::size_t& pos) {
    if (pos >= text.size()) return replacement;
    const Utf8Step step = decode_step(text.substr(pos));
    pos += step.length;
    return step.result == Utf8Step::Result::Scalar ? step.scalar : replacement;
}

// Appends the UTF-8 encoding of `ch` to `out`; what is no scalar value goes out as U+FFFD.
void append_utf8(std::string& out, char32_t ch);

bool is_valid_utf8(std::string_view bytes);

}  // namespace halvorn::text
