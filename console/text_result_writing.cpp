// text_result -- the factors in the dialogue's layout, in significant digits
#include "build_record.hpp"
#include "number_formatting.hpp"
#include "result_writing.hpp"

namespace {

// Every cell is followed by a space, the last one included, so each row ends in a trailing space.
// The empty line after the rows closes the block, and is written even when there are no rows.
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

// Reads the diagonal of r.s, so row k must hold at least k + 1 entries.
hp_vector singular_values_of(const batch_result& r)
{
    hp_vector values(r.s.size());
    for (std::size_t k = 0; k < r.s.size(); ++k)
        values[k] = r.s[k][k];
    return values;
}

// Indices count from 0 and ascend. text_result uses them unchecked as subscripts into the values
// and the diagonal of s, so no flag may be set past the end of s.
std::vector<std::size_t> unresolved_positions(const batch_result& r)
{
    std::vector<std::size_t> positions;
    for (std::size_t k = 0; k < r.quality.unresolved.size(); ++k)
        if (r.quality.unresolved[k])
            positions.push_back(k);
    return positions;
}

// Flags set at 0 and 2 give "0, 2"; with no flag set the list is empty.
std::string unresolved_list(const batch_result& r)
{
    std::string list;
    for (const std::size_t k : unresolved_positions(r))
        list += (list.empty() ? "" : ", ") + std::to_string(k);
    return list;
}

// Any method other than refinement gets the power method's wording.
std::string unresolved_cause(const batch_result& r)
{
    if (r.quality.method == svd_method::refinement)
        return "lost below the range of 4096-bit numbers beside the largest entry";
    return "below what the power method resolves (2^-2000 sigma_1) or below the range of 4096-bit numbers";
}

std::string unresolved_note(const batch_result& r)
{
    return "? unresolved: printed as 0, but not shown to be 0: " + unresolved_cause(r) + "\n";
}

// The seed appears only when one is set and the fallback only when there was one, so an entry's
// position varies: look entries up by name.
std::vector<std::pair<std::string, std::string>> run_record(const batch_result& r)
{
    std::vector<std::pair<std::string, std::string>> record;
    if (r.seed)
        record.emplace_back("seed", std::to_string(*r.seed));
    record.emplace_back("method", decomposition_method(r.quality.method));
    if (r.quality.fallback != svd_fallback::none)
        record.emplace_back("fallback", fallback_reason(r.quality.fallback));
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
    const std::vector<std::size_t> unresolved = unresolved_positions(r);
    if (options.values_only) {
        // The mark is appended to the finished text, since a number could not carry it.
        std::vector<std::string> values = vector_text(singular_values_of(r), options.digits);
        for (const std::size_t k : unresolved)
            values[k] += '?';
        // The braces make the values a single row.
        append_block(out, "singular values", {values});
        if (!unresolved.empty())
            out += unresolved_note(r);
    } else {
        std::vector<std::vector<std::string>> s = matrix_text(r.s, options.digits);
        // Only diagonal cells are marked; zeros off the diagonal stay plain.
        for (const std::size_t k : unresolved)
            s[k][k] += '?';
        append_block(out, "S", s);
        if (!unresolved.empty())
            out += unresolved_note(r);
        append_block(out, "U", matrix_text(r.u, options.digits));
        append_block(out, "V", matrix_text(r.v, options.digits));
    }
    // Independent of values_only: the bounds follow either the singular values alone or all three
    // factors.
    if (options.bounds) {
        append_block(out, "error bounds", {upper_bound_vector_text(r.quality.error_bounds, options.digits)});
        out += "residual = " + upper_bound_text(r.quality.residual, options.digits) + "\n";
        out += "orthogonality_u = " + upper_bound_text(r.quality.orthogonality_u, options.digits) + "\n";
        out += "orthogonality_v = " + upper_bound_text(r.quality.orthogonality_v, options.digits) + "\n";
    }
    return out;
}
