#include "main/home.hpp"

#include <cstdio>

namespace halvorn {

namespace {

// Length of the well-formed UTF-8 sequence at `pos`, or 0 when it is not one.
std::size_t utf8_sequence_length(std::string_view s, std::size_t pos) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;  // overlong
        if (b0 == 0xED) hi = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;  // overlong
        if (b0 == 0xF4) hi = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    if (pos + len > s.size()) return 0;
    const auto b1 = static_cast<unsigned char>(s[pos + 1]);
    if (b1 < lo || b1 > hi) return 0;
    for (std::size_t i = 2; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if (b < 0x80 || b > 0xBF) return 0;
    }
    return len;
}

// The scalar value of the well-formed sequence of `len` (2 to 4) bytes at `pos`.
char32_t scalar_at(std::string_view s, std::size_t pos, std::size_t len) {
    static constexpr unsigned char lead_bits[] = {0, 0, 0x1F, 0x0F, 0x07};
    char32_t ch = static_cast<unsigned char>(s[pos]) & lead_bits[len];
    for (std::size_t i = 1; i < len; ++i) ch = (ch << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
    return ch;
}

// Characters beyond ASCII that a terminal acts on instead of showing: the C1
// controls (U+009B alone starts a CSI on many terminals) and the bidi
// controls, which reorder the rest of the line.
bool is_hidden_control(char32_t ch) {
    return (ch >= 0x80 && ch <= 0x9F) || ch == 0x61C || ch == 0x200E || ch == 0x200F ||
           (ch >= 0x202A && ch <= 0x202E) || (ch >= 0x2066 && ch <= 0x2069);
}

// The value as a double-quoted string: quotes, backslashes, C0 and C1
// controls and bidi controls escaped, bytes that are not UTF-8 as \xHH.
std::string escaped(std::string_view raw) {
    std::string out = "\"";
    char hex[16];
    for (std::size_t pos = 0; pos < raw.size();) {
        const std::size_t len = utf8_sequence_length(raw, pos);
        if (len == 0) {
            std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(raw[pos]));
            out += hex;
            ++pos;
            continue;
        }
        const auto c = static_cast<unsigned char>(raw[pos]);
        if (len == 1) {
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
        } else if (const char32_t ch = scalar_at(raw, pos, len); is_hidden_control(ch)) {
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

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t len = utf8_sequence_length(bytes, pos);
        if (len == 0) return false;
        pos += len;
    }
    return true;
}

HomeResult home_from_env_value(const char* value) {
    if (value == nullptr) return HomeNotPresent{};
    std::string_view raw(value);
    if (!is_valid_utf8(raw)) return HomeNotUnicode{std::string(raw)};
    return std::string(raw);
}

std::string home_error_message(const HomeResult& failure) {
    std::string message = "Konnte $HOME nicht finden: ";
    if (const auto* bad = std::get_if<HomeNotUnicode>(&failure)) {
        message += "NotUnicode(" + escaped(bad->raw) + ")";
    } else {
        message += "NotPresent";
    }
    return message;
}

}  // namespace halvorn
