// parse_number -- a decimal or hexadecimal floating-point string rounded once to 4096 bits
#include "number_parsing.hpp"
#include "numbers/mpfr_bridge.hpp"

#include <cctype>
#include <string>

namespace {

bool starts_with_word(std::string_view text, std::string_view word)
{
    if (text.size() < word.size())
        return false;
    for (std::size_t k = 0; k < word.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(text[k])) != word[k])
            return false;
    return true;
}

// MPFR reads more than the two notations: NaN and infinity in several
// spellings, any base from 2 to 62 and "@" exponents. Only the sign and the
// decimal or 0x-prefixed digits, point and exponent are let through.
number_parse_result screened(std::string_view token)
{
    std::string_view body = token;
    if (!body.empty() && (body[0] == '+' || body[0] == '-'))
        body.remove_prefix(1);
    if (starts_with_word(body, "nan") || starts_with_word(body, "@nan@"))
        return number_parse_result::nan;
    if (starts_with_word(body, "inf") || starts_with_word(body, "@inf@"))
        return number_parse_result::infinity;
    const bool hexadecimal = starts_with_word(body, "0x");
    if (hexadecimal)
        body.remove_prefix(2);
    bool digit_seen = false;
    for (std::size_t k = 0; k < body.size(); ++k) {
        const unsigned char c = body[k];
        const bool is_digit = hexadecimal ? std::isxdigit(c) : std::isdigit(c);
        if (is_digit) {
            digit_seen = true;
        } else if (c == '.') {
        } else if ((hexadecimal ? (c == 'p' || c == 'P') : (c == 'e' || c == 'E')) && digit_seen) {
            // The exponent is decimal in both notations: a sign, then digits.
            std::string_view exponent = body.substr(k + 1);
            if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-'))
                exponent.remove_prefix(1);
            if (exponent.empty())
                return number_parse_result::not_a_number;
            for (const char e : exponent)
                if (!std::isdigit(static_cast<unsigned char>(e)))
                    return number_parse_result::not_a_number;
            return number_parse_result::ok;
        } else {
            return number_parse_result::not_a_number;
        }
    }
    return digit_seen ? number_parse_result::ok : number_parse_result::not_a_number;
}

} // namespace

number_parse_result parse_number(std::string_view token, hp_float& x)
{
    using namespace mpfr_bridge;
    x = 0;
    const number_parse_result form = screened(token);
    if (form != number_parse_result::ok)
        return form;

    // MPFR writes the rounded significand straight into the limbs of x.
    const std::string text(token);
    mpfr_t v;
    mpfr_custom_init_set(v, MPFR_ZERO_KIND, 0, precision, x.backend().bits().limbs());
    char* end = nullptr;
    const int ternary = mpfr_strtofr(v, text.c_str(), &end, 0, MPFR_RNDN);
    if (end != text.c_str() + text.size()) {
        x = 0;
        return number_parse_result::not_a_number;
    }
    if (mpfr_zero_p(v)) {
        // An inexact zero is a non-zero value that underflowed MPFR's own range.
        x = 0;
        if (ternary != 0)
            return number_parse_result::out_of_range;
        if (mpfr_signbit(v))
            x.backend().negate();
        return number_parse_result::ok;
    }
    // An infinity here is an overflow of MPFR's range: the spellings were screened.
    const mpfr_exp_t exponent = mpfr_inf_p(v) ? exponent_max + 2 : mpfr_get_exp(v) - 1;
    if (exponent > exponent_max || exponent < exponent_min) {
        x = 0;
        return number_parse_result::out_of_range;
    }
    store(x, v);
    return number_parse_result::ok;
}

number_parse_result parse_integer(std::string_view token, hp_float& x)
{
    const number_parse_result result = parse_number(token, x);
    if (result != number_parse_result::ok)
        return result;
    const std::string_view digits = token.substr(token[0] == '+' || token[0] == '-' ? 1 : 0);
    if (digits.find_first_not_of("0123456789") == std::string_view::npos)
        return number_parse_result::ok;
    x = 0;
    return number_parse_result::not_an_integer;
}
