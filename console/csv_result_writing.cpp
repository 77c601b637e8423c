// csv_result, csv_result_files -- comma-separated rows under '#' comments
#include "number_formatting.hpp"
#include "result_writing.hpp"

namespace {

// Joins the cells of a row with commas and ends it with a newline: {"1", "2"} gives "1,2", an
// empty row a bare newline. Nothing is quoted, so a cell must not hold a comma itself.
void append_rows(std::string& out, const std::vector<std::vector<std::string>>& rows)
{
    for (const auto& row : rows) {
        for (std::size_t j = 0; j < row.size(); ++j)
            out += (j == 0 ? "" : ",") + row[j];
        out += '\n';
    }
}

// One "# name: value" line per pair, in the order run_record gives them.
std::string record_comments(const batch_result& r)
{
    std::string out;
    for (const auto& [name, value] : run_record(r))
        out += "# " + name + ": " + value + "\n";
    return out;
}

// Both callers rely on this order: csv_result's header line names the columns in it, and
// csv_result_files picks the texts by index 0, 1 and 2.
std::vector<std::string> quality_texts(const batch_result& r, int digits)
{
    return {upper_bound_text(r.quality.residual, digits), upper_bound_text(r.quality.orthogonality_u, digits),
            upper_bound_text(r.quality.orthogonality_v, digits)};
}

// The values the method could not resolve, by position from 0; they stay
// numbers (0) in the row, which a machine reads.
std::string unresolved_comment(const batch_result& r)
{
    const std::string list = unresolved_list(r);
    // With nothing unresolved the line is left out, not written with an empty list.
    return list.empty() ? "" : "# unresolved: " + list + "\n";
}

} // namespace

std::string csv_result(const batch_result& r, const result_options& options)
{
    std::string out = record_comments(r) + "# singular_values\n";
    // The inner braces make the vector a single row, so all singular values share one line, while
    // U and V take one line per matrix row.
    append_rows(out, {vector_text(singular_values_of(r), options.digits)});
    out += unresolved_comment(r);
    if (options.bounds) {
        out += "# error_bounds\n";
        append_rows(out, {upper_bound_vector_text(r.quality.error_bounds, options.digits)});
        out += "# residual,orthogonality_u,orthogonality_v\n";
        append_rows(out, {quality_texts(r, options.digits)});
    }
    if (!options.values_only) {
        out += "# U\n";
        append_rows(out, matrix_text(r.u, options.digits));
        out += "# V\n";
        append_rows(out, matrix_text(r.v, options.digits));
    }
    return out;
}

std::vector<result_file> csv_result_files(const batch_result& r, const result_options& options)
{
    // Built once and copied to the head of each file, so that a file read alone still tells which
    // run it came from.
    const std::string record = record_comments(r);
    std::vector<result_file> files;
    files.push_back({"S", record + "# singular_values\n"});
    // files.back() is the entry pushed just above; a push_back put in between would send these
    // rows to another file.
    append_rows(files.back().text, {vector_text(singular_values_of(r), options.digits)});
    files.back().text += unresolved_comment(r);
    if (options.bounds) {
        const std::vector<std::string> quality = quality_texts(r, options.digits);
        // The three measures are comments here, which leaves the error bounds as the only data row
        // of the file.
        files.push_back({"bounds", record + "# residual: " + quality[0] + "\n# orthogonality_u: " + quality[1] +
                                       "\n# orthogonality_v: " + quality[2] + "\n# error_bounds\n"});
        append_rows(files.back().text, {upper_bound_vector_text(r.quality.error_bounds, options.digits)});
    }
    if (!options.values_only) {
        files.push_back({"U", record + "# U\n"});
        append_rows(files.back().text, matrix_text(r.u, options.digits));
        files.push_back({"V", record + "# V\n"});
        append_rows(files.back().text, matrix_text(r.v, options.digits));
    }
    return files;
}
