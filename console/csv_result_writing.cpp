// csv_result -- named blocks of comma-separated rows
#include "number_formatting.hpp"
#include "result_writing.hpp"

namespace {

// Joins the cells of each row with commas and ends the row with a newline: {"1", "2"} becomes
// "1,2". Cells are not quoted, so they must hold no comma.
void append_rows(std::string& out, const std::vector<std::vector<std::string>>& rows)
{
    for (const auto& row : rows) {
        for (std::size_t j = 0; j < row.size(); ++j)
            out += (j == 0 ? "" : ",") + row[j];
        out += '\n';
    }
}

} // namespace

std::string csv_result(const batch_result& r, const result_options& options)
{
    std::string out = "singular_values\n";
    // The inner braces make the whole vector a single row, so the values stand side by side on one
    // line.
    append_rows(out, {vector_text(singular_values_of(r), options.digits)});
    if (options.bounds) {
        out += "error_bounds\n";
        append_rows(out, {vector_text(r.quality.error_bounds, options.digits)});
        // The names must keep the order of the three numbers appended next.
        out += "residual,orthogonality_u,orthogonality_v\n";
        append_rows(out, {{number_text(r.quality.residual, options.digits),
                           number_text(r.quality.orthogonality_u, options.digits),
                           number_text(r.quality.orthogonality_v, options.digits)}});
    }
    if (!options.values_only) {
        out += "U\n";
        // One line per matrix row. V follows as stored, not transposed.
        append_rows(out, matrix_text(r.u, options.digits));
        out += "V\n";
        append_rows(out, matrix_text(r.v, options.digits));
    }
    return out;
}
