// matrix_market_result, matrix_market_result_files -- MatrixMarket arrays of the result
#include "number_formatting.hpp"
#include "result_writing.hpp"

namespace {

// A leading "%" makes the line a comment in MatrixMarket; the value must stay on one line, or its
// rest would be read as data.
void append_comment(std::string& out, const std::string& name, const std::string& value)
{
    out += "% " + name + ": " + value + "\n";
}

// A MatrixMarket array lists its entries column after column; comments go
// between the banner and the size line.
std::string array_text(const std::string& name, const std::vector<std::vector<std::string>>& rows,
                       std::size_t cols, const std::string& comments)
{
    // The banner has to be the first line. comments is inserted as it is, so each of its lines
    // must already start with "%" and end with a newline.
    std::string out = "%%MatrixMarket matrix array real general\n% " + name + "\n" + comments;
    out += std::to_string(rows.size()) + ' ' + std::to_string(cols) + '\n';
    // Columns on the outside give the column order: rows {a, b} and {c, d} are written a, c, b, d.
    // Each row must hold at least cols cells, as row[j] is not checked.
    for (std::size_t j = 0; j < cols; ++j)
        for (const auto& row : rows)
            out += row[j] + "\n";
    return out;
}

// Turns a vector into rows of one cell, so that array_text can write it as a matrix: three values
// get the size line "3 1".
std::vector<std::vector<std::string>> as_column(const std::vector<std::string>& values)
{
    std::vector<std::vector<std::string>> column;
    for (const std::string& x : values)
        column.push_back({x});
    return column;
}

std::string record_comments(const batch_result& r)
{
    std::string out;
    for (const auto& [name, value] : run_record(r))
        append_comment(out, name, value);
    return out;
}

// Returned as comment lines because the bounds array has room for the error bounds only.
std::string quality_comments(const batch_result& r, int digits)
{
    std::string out;
    append_comment(out, "residual", upper_bound_text(r.quality.residual, digits));
    append_comment(out, "orthogonality_u", upper_bound_text(r.quality.orthogonality_u, digits));
    append_comment(out, "orthogonality_v", upper_bound_text(r.quality.orthogonality_v, digits));
    return out;
}

// The arrays of the result, the record in the first or in every one.
std::vector<result_file> arrays(const batch_result& r, const result_options& options, bool record_in_every)
{
    // U and V have one column per singular value. The count is passed on rather than taken from a
    // first row, which an empty matrix would not have.
    const std::size_t k = r.s.size();
    const std::string record = record_comments(r);
    // S takes the record in either case; this text is for the arrays after it.
    const std::string later = record_in_every ? record : "";
    std::vector<result_file> files;
    const std::string unresolved = unresolved_list(r);
    files.push_back({"S", array_text("singular values", as_column(vector_text(singular_values_of(r), options.digits)),
                                     1, record + (unresolved.empty() ? "" : "% unresolved: " + unresolved + "\n"))});
    if (options.bounds)
        files.push_back({"bounds", array_text("error bounds",
                                              as_column(upper_bound_vector_text(r.quality.error_bounds, options.digits)),
                                              1, later + quality_comments(r, options.digits))});
    if (!options.values_only) {
        files.push_back({"U", array_text("U", matrix_text(r.u, options.digits), k, later)});
        files.push_back({"V", array_text("V", matrix_text(r.v, options.digits), k, later)});
    }
    return files;
}

} // namespace

std::vector<result_file> matrix_market_result_files(const batch_result& r, const result_options& options)
{
    // Each array becomes a file of its own, so each carries the record.
    return arrays(r, options, true);
}

std::string matrix_market_result(const batch_result& r, const result_options& options)
{
    std::string out;
    // The arrays follow one another in the order S, bounds, U, V, each with its own banner and
    // size line, and the record appears once, under the first banner.
    for (const result_file& file : arrays(r, options, false))
        out += file.text;
    return out;
}
