// A token from the user's input as a message quotes it.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

// At most 40 bytes between single quotes, unprintable bytes as "?", "..."
// where it is cut: a message stays one readable line whatever the input holds.
inline std::string quoted_token(std::string_view token)
{
    std::string text = "'";
    for (std::size_t k = 0; k < token.size() && k < 40; ++k) {
        const unsigned char c = token[k];
        text += std::isprint(c) ? static_cast<char>(c) : '?';
    }
    return text + (token.size() > 40 ? "...'" : "'");
}
