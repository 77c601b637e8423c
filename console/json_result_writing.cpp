// json_result -- the decomposition as one JSON object, its numbers as strings
#include "build_record.hpp"
#include "number_formatting.hpp"
#include "result_writing.hpp"

#include <cstdio>

namespace {

// Number texts hold only digits, signs, ".", "e", "inf" and "nan": nothing to escape.
void append_strings(std::string& out, const std::vector<std::string>& values)
{
    // {"1", "2"} gives ["1", "2"], and no values give [].
    out += '[';
    for (std::size_t j = 0; j < values.size(); ++j)
        out += (j == 0 ? "\"" : ", \"") + values[j] + '"';
    out += ']';
}

// Puts each matrix row on its own line. The separator comes before a row, not after it, because
// JSON allows no trailing comma.
void append_rows(std::string& out, const std::vector<std::vector<std::string>>& rows)
{
    out += "[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out += i == 0 ? "\n    " : ",\n    ";
        append_strings(out, rows[i]);
    }
    out += "\n  ]";
}

} // namespace

// From "unresolved" on, each member brings its own leading comma, so an optional one can be left
// out without leaving a stray comma. A new member must follow the same pattern before the closing
// brace.
std::string json_result(const batch_result& r, const result_options& options)
{
    std::string out = "{\n";
    out += "  \"m\": " + std::to_string(r.m) + ",\n";
    out += "  \"n\": " + std::to_string(r.n) + ",\n";
    out += "  \"precision_bits\": 4096,\n";
    out += "  \"singular_values\": ";
    append_strings(out, vector_text(singular_values_of(r), options.digits));
    // Goes in without quotes, so the text of unresolved_list must itself be valid array elements;
    // an empty text gives [].
    out += ",\n  \"unresolved\": [" + unresolved_list(r) + "]";
    if (!options.values_only) {
        out += ",\n  \"U\": ";
        append_rows(out, matrix_text(r.u, options.digits));
        out += ",\n  \"V\": ";
        append_rows(out, matrix_text(r.v, options.digits));
    }
    // Written whatever options.bounds and options.values_only say, unlike in the other formats,
    // where the bounds depend on options.bounds.
    out += ",\n  \"error_bounds\": ";
    append_strings(out, upper_bound_vector_text(r.quality.error_bounds, options.digits));
    out += ",\n  \"residual\": \"" + upper_bound_text(r.quality.residual, options.digits) + '"';
    out += ",\n  \"orthogonality_u\": \"" + upper_bound_text(r.quality.orthogonality_u, options.digits) + '"';
    out += ",\n  \"orthogonality_v\": \"" + upper_bound_text(r.quality.orthogonality_v, options.digits) + '"';
    // Without a seed the key is absent rather than null, and the same holds for "fallback" below.
    if (r.seed)
        out += ",\n  \"seed\": " + std::to_string(*r.seed);
    // The method, the reason of a fallback and the build are plain words and
    // hex digits: nothing to escape.
    out += ",\n  \"method\": \"" + decomposition_method(r.quality.method) + '"';
    if (r.quality.fallback != svd_fallback::none)
        out += ",\n  \"fallback\": \"" + fallback_reason(r.quality.fallback) + '"';
    out += ",\n  \"version\": \"" + program_version() + '"';
    out += ",\n  \"build\": \"" + build_commit() + '"';
    out += ",\n  \"threads\": " + std::to_string(r.threads);
    char seconds[32];
    // Three decimals, so 12.3456 becomes 12.346; it is written as a bare JSON number, not as a
    // string.
    std::snprintf(seconds, sizeof seconds, "%.3f", r.seconds);
    out += ",\n  \"seconds\": ";
    out += seconds;
    out += "\n}\n";
    return out;
}
