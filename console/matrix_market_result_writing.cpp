// matrix_market_result -- one MatrixMarket array per result matrix, one after the other
#include "number_formatting.hpp"
#include "result_writing.hpp"

namespace {

// A MatrixMarket array lists its entries column after column.
void append_array(std::string& out, const char* name, const std::vector<std::vector<std::string>>& rows,
                  std::size_t cols)
{
    // The banner and size line come first, then the entries with the column in the outer loop:
    // rows (a, b) and (c, d) are listed as a, c, b, d. Each row must hold at least cols texts,
    // since row[j] is not checked.
    out += "%%MatrixMarket matrix array real general\n% ";
    out += name;
    out += '\n';
    out += std::to_string(rows.size());
    out += ' ';
    out += std::to_string(cols);
    out += '\n';
    for (std::size_t j = 0; j < cols; ++j)
        for (const auto& row : rows)
            out += row[j] + "\n";
}

void append_comment(std::string& out, const char* name, const std::string& value)
{
    out += "% ";
    out += name;
    out += ' ';
    out += value;
    out += '\n';
}

// Makes k values into k rows of one text each, the shape append_array takes, so that vectors and
// matrices share one writer.
std::vector<std::vector<std::string>> as_column(const std::vector<std::string>& values)
{
    std::vector<std::vector<std::string>> column;
    for (const std::string& x : values)
        column.push_back({x});
    return column;
}

} // namespace

// The singular values are written whatever the options say, so they are the first array in each
// result. The residual and orthogonality figures are single numbers and go out as comment lines,
// which a reader of the arrays skips.
std::string matrix_market_result(const batch_result& r, const result_options& options)
{
    const std::size_t k = r.s.size();
    std::string out;
    append_array(out, "singular values", as_column(vector_text(singular_values_of(r), options.digits)), 1);
    if (options.bounds) {
        append_array(out, "error bounds", as_column(vector_text(r.quality.error_bounds, options.digits)), 1);
        append_comment(out, "residual", number_text(r.quality.residual, options.digits));
        append_comment(out, "orthogonality_u", number_text(r.quality.orthogonality_u, options.digits));
        append_comment(out, "orthogonality_v", number_text(r.quality.orthogonality_v, options.digits));
    }
    if (!options.values_only) {
        // Both factors are written with as many columns as there are singular values; their row
        // counts come from the matrices themselves.
        append_array(out, "U", matrix_text(r.u, options.digits), k);
        append_array(out, "V", matrix_text(r.v, options.digits), k);
    }
    return out;
}
