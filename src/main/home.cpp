/*
 * Decides whether the HOME value can be used and builds the fault message when it cannot.
 * home_from_env_value yields the value, HomeNotPresent or HomeNotUnicode. home_error_message
 * renders a failure, and escaped makes the raw bytes printable.
 */
#include "main/home.hpp"

#include <cstdio>

#include "text/utf8.hpp"
#include "text/width.hpp"

namespace halvorn {

namespace {

// The value as a double-quoted string: quotes, backslashes, C0 and C1
// controls and bidi controls escaped, bytes that are not UTF-8 as \xHH.
std::string escaped(std::string_view raw) {
    // The string is walked one decode_step at a time, so a bad byte costs one escape and decoding
    // picks up again at the next byte.
    std::string out = "\"";
    char hex[16];
    for (std::size_t pos = 0; pos < raw.size();) {
        const text::Utf8Step step = text::decode_step(raw.substr(pos));
        if (step.result != text::Utf8Step::Result::Scalar) {
            // An invalid byte becomes two uppercase hex digits: "a\xFFb" gives "a\xFFb" with the
            // backslash written literally.
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(raw[pos]));
            out += hex;
            ++pos;
            continue;
        }
        const std::size_t len = step.length;
        const char32_t ch = step.scalar;
        if (len == 1) {
            const auto c = static_cast<unsigned char>(ch);
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    std::snprintf(hex, sizeof hex, "\\u{%x}", c);
                    out += hex;
                } else {
                    out += static_cast<char>(c);
                }
            }
        } else if (text::is_control(ch) || text::is_bidi_control(ch)) {
            std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(ch));
            out += hex;
        } else {
            out.append(raw.substr(pos, len));
        }
        pos += len;
    }
    out += '"';
    return out;
}

}  // namespace

HomeResult home_from_env_value(const char* value) {
    // Unset differs from empty: an empty value is valid UTF-8 and comes back as an empty string.
    if (value == nullptr) return HomeNotPresent{};
    std::string_view raw(value);
    if (!text::is_valid_utf8(raw)) return HomeNotUnicode{std::string(raw)};
    return std::string(raw);
}

std::string home_error_message(const HomeResult& failure) {
    std::string message = "Konnte $HOME nicht finden: ";
    // Any other alternative, a string included, is reported as NotPresent.
    if (const auto* bad = std::get_if<HomeNotUnicode>(&failure)) {
        message += "NotUnicode(" + escaped(bad->raw) + ")";
    } else {
        message += "NotPresent";
    }
    return message;
}

}  // namespace halvorn
