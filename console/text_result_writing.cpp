// text_result -- the factors in the dialogue's layout, with the chosen digits
#include "number_formatting.hpp"
#include "result_writing.hpp"

namespace {

// Bounds and quality measures lie far below the dialogue's fifth decimal, so
// with its digits they are shown in three significant digits instead.
constexpr int small_value_digits = 3;

void append_rows(std::string& out, const std::vector<std::vector<std::string>>& rows)
{
    for (const auto& row : rows) {
        for (const std::string& x : row)
            out += x + ' ';
        out += '\n';
    }
    out += '\n';
}

void append_block(std::string& out, const char* header, const std::vector<std::vector<std::string>>& rows)
{
    out += "\n";
    out += header;
    out += " = \n";
    append_rows(out, rows);
}

} // namespace

hp_vector singular_values_of(const batch_result& r)
{
    hp_vector values(r.s.size());
    for (std::size_t k = 0; k < r.s.size(); ++k)
        values[k] = r.s[k][k];
    return values;
}

std::string text_result(const batch_result& r, const result_options& options)
{
    std::string out;
    if (options.values_only) {
        append_block(out, "singular values", {vector_text(singular_values_of(r), options.digits)});
    } else {
        append_block(out, "S", matrix_text(r.s, options.digits));
        append_block(out, "U", matrix_text(r.u, options.digits));
        append_block(out, "V", matrix_text(r.v, options.digits));
    }
    if (options.bounds) {
        const int digits = options.digits == dialogue_digits ? small_value_digits : options.digits;
        append_block(out, "error bounds", {vector_text(r.quality.error_bounds, digits)});
        out += "residual = " + number_text(r.quality.residual, digits) + "\n";
        out += "orthogonality_u = " + number_text(r.quality.orthogonality_u, digits) + "\n";
        out += "orthogonality_v = " + number_text(r.quality.orthogonality_v, digits) + "\n";
    }
    return out;
}
