// text_result -- the factors in the dialogue's layout, in significant digits
#include "build_record.hpp"
#include "number_formatting.hpp"
#include "result_writing.hpp"

namespace {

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

std::vector<std::pair<std::string, std::string>> run_record(const batch_result& r)
{
    std::vector<std::pair<std::string, std::string>> record;
    if (r.seed)
        record.emplace_back("seed", std::to_string(*r.seed));
    record.emplace_back("method", decomposition_method(r.method));
    record.emplace_back("precision_bits", "4096");
    record.emplace_back("version", program_version());
    record.emplace_back("build", build_commit());
    return record;
}

std::string text_result(const batch_result& r, const result_options& options)
{
    std::string out;
    for (const auto& [name, value] : run_record(r))
        out += "# " + name + ": " + value + "\n";
    if (options.values_only) {
        append_block(out, "singular values", {vector_text(singular_values_of(r), options.digits)});
    } else {
        append_block(out, "S", matrix_text(r.s, options.digits));
        append_block(out, "U", matrix_text(r.u, options.digits));
        append_block(out, "V", matrix_text(r.v, options.digits));
    }
    if (options.bounds) {
        append_block(out, "error bounds", {upper_bound_vector_text(r.quality.error_bounds, options.digits)});
        out += "residual = " + upper_bound_text(r.quality.residual, options.digits) + "\n";
        out += "orthogonality_u = " + upper_bound_text(r.quality.orthogonality_u, options.digits) + "\n";
        out += "orthogonality_v = " + upper_bound_text(r.quality.orthogonality_v, options.digits) + "\n";
    }
    return out;
}
