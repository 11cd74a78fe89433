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

namespace detail {
Utf8Step decode_multibyte(std::string_view bytes);
}

// Decodes the sequence at the start of `bytes` (which must not be empty).
// Only shortest forms of scalar values are well-formed. An Invalid step ends
// before the first byte that cannot continue the sequence, so that byte
// starts the next one.
inline Utf8Step decode_step(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) return {Utf8Step::Result::Scalar, lead, 1};
    return detail::decode_multibyte(bytes);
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
