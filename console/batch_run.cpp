// run_batch -- read or draw the matrix, refuse what cannot be done, decompose, write the result
#include "console.hpp"

#include "batch_failure.hpp"
#include "build_record.hpp"
#include "command_line.hpp"
#include "decomposition.hpp"
#include "file_output.hpp"
#include "machine_memory.hpp"
#include "matrix_reading.hpp"
#include "number_formatting.hpp"
#include "parallel.hpp"
#include "progress_reporting.hpp"
#include "result_writing.hpp"
#include "singular_value_plot.hpp"

#include <omp.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <new>
#include <stdexcept>

namespace {

// Refuses, before any entry is converted or drawn, a matrix whose
// decomposition would not fit in this machine's memory.
void refuse_beyond_memory(const std::string& what, std::uint64_t m, std::uint64_t n, svd_method method)
{
    const double available = static_cast<double>(machine_memory_bytes());
    // The matrix alone first: beyond that the estimate might not even be representable.
    double needed = static_cast<double>(m) * static_cast<double>(n) * sizeof(hp_float);
    if (needed <= available)
        needed = static_cast<double>(svd_memory_estimate(m, n, method));
    if (needed > available)
        throw batch_failure(exit_status_too_large,
                            what + ": the decomposition of a " + std::to_string(m) + " x " +
                                std::to_string(n) + " matrix needs " + memory_text(needed) +
                                " of memory; this machine has " + memory_text(available));
}

result_options layout_of(const batch_options& options)
{
    result_options layout;
    layout.values_only = options.values_only;
    layout.bounds = options.bounds;
    layout.digits =
        options.digits.value_or(options.format == output_format::text ? text_default_digits : exact_digits);
    return layout;
}

std::string formatted(const batch_result& result, const batch_options& options)
{
    const result_options layout = layout_of(options);
    switch (options.format) {
    case output_format::csv:
        return csv_result(result, layout);
    case output_format::json:
        return json_result(result, layout);
    case output_format::matrix_market:
        return matrix_market_result(result, layout);
    case output_format::text:
        break;
    }
    return text_result(result, layout);
}

// Whether the result goes one file per part: --output-prefix P, or --output DIR/.
bool one_file_per_part(const batch_options& options)
{
    const bool per_part = !options.output_prefix.empty() || (!options.output.empty() && options.output.back() == '/');
    if (per_part && options.format != output_format::csv && options.format != output_format::matrix_market)
        throw batch_failure(EX_USAGE, (options.output_prefix.empty() ? "--output DIR/" : "--output-prefix") +
                                          std::string(": one file per factor is for --format csv or mm"));
    return per_part;
}

// The requests of the run's outputs: the result (one file, or one per part
// in the order the writers give them), then the plot.
std::vector<output_request> output_requests(const batch_options& options)
{
    std::vector<output_request> requests;
    if (one_file_per_part(options)) {
        const bool prefix = !options.output_prefix.empty();
        const std::string base = prefix ? options.output_prefix + "." : options.output;
        const std::string extension = options.format == output_format::csv ? ".csv" : ".mtx";
        std::vector<std::string> parts{"S"};
        if (options.bounds)
            parts.push_back("bounds");
        if (!options.values_only)
            parts.insert(parts.end(), {"U", "V"});
        for (const std::string& part : parts)
            requests.push_back({prefix ? "--output-prefix" : "--output", base + part + extension});
    } else if (options.output.empty()) {
        requests.push_back({"", "-"});  // the result on standard output by default
    } else {
        requests.push_back({"--output", options.output});
    }
    if (!options.plot.empty())
        requests.push_back({"--plot", options.plot});
    return requests;
}

// The texts of output_requests, in the same order.
std::vector<std::string> output_texts(const batch_result& result, const batch_options& options)
{
    const load_fitted_team team;
    std::vector<std::string> texts;
    if (one_file_per_part(options)) {
        const result_options layout = layout_of(options);
        for (result_file& file : options.format == output_format::csv ? csv_result_files(result, layout)
                                                                        : matrix_market_result_files(result, layout))
            texts.push_back(std::move(file.text));
    } else {
        texts.push_back(formatted(result, options));
    }
    if (!options.plot.empty())
        texts.push_back(
            singular_value_plot(singular_values_of(result), result.quality.error_bounds, result.quality.unresolved));
    return texts;
}

std::string input_name(const batch_options& options)
{
    if (options.random_order)
        return "--random " + std::to_string(*options.random_order);
    return options.input == "-" ? "<stdin>" : options.input;
}

// Warnings of the result, not progress: said with --quiet too.
void warn_of_the_result(const batch_result& result)
{
    if (result.quality.fallback != svd_fallback::none)
        std::cerr << "svd: fell back to the power method: " << fallback_reason(result.quality.fallback) << "\n";
    const std::size_t count = unresolved_positions(result).size();
    if (count == 0)
        return;
    std::cerr << "svd: " << count << (count == 1 ? " singular value is " : " singular values are ")
              << unresolved_cause(result) << ": printed as 0 and marked unresolved\n";
}

// The decomposition with its progress on standard error, its wall time, and
// the refusal of a result beyond the range of the numbers.
void decompose_into(batch_result& result, hp_matrix a, const svd_options& decomposition,
                    const batch_options& options)
{
    result.threads = omp_get_max_threads();
    const auto start = std::chrono::steady_clock::now();
    const auto seconds_since_start = [start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    progress_reporter reporter(std::cerr, ::isatty(STDERR_FILENO) == 1, seconds_since_start);
    // An observer even with --quiet: it is what keeps the "*" marks away.
    const svd_progress_observer observer = [&](const svd_progress& p) {
        if (!options.quiet)
            reporter.report(p);
    };
    try {
        compute_svd(std::move(a), result.s, result.u, result.v, result.quality, observer, decomposition);
    } catch (const std::overflow_error&) {
        reporter.finish();
        throw batch_failure(EX_DATAERR, input_name(options) +
                                            ": the largest singular value lies beyond the range of 4096-bit "
                                            "numbers, 2^-16382 to 2^16384 in magnitude; scale the matrix down");
    }
    reporter.finish();
    result.seconds = seconds_since_start();
    warn_of_the_result(result);
}

int run_decomposition(const batch_options& options)
{
    // The team of every parallel region of the run, the reading's included.
    if (options.threads)
        omp_set_num_threads(*options.threads);
    // Every output is checked before the matrix is read: a bad path costs no run.
    const std::vector<output_target> targets = checked_outputs(output_requests(options));
    batch_result result;
    hp_matrix a;
    svd_options decomposition;
    // Where no output shows a bound, the values alone skip U and the bounds
    // (JSON always has them; the plot draws them).
    decomposition.values_only = options.values_only && !options.bounds && options.plot.empty() &&
                                options.format != output_format::json;
    decomposition.method = options.method;
    if (options.random_order) {
        const std::uint64_t n = *options.random_order;
        refuse_beyond_memory("--random " + std::to_string(n), n, n, options.method);
        result.seed = options.seed.value_or(clock_seed());
        // The start vectors continue the sequence that drew A, as in the dialogue.
        decomposition.start_vectors = generate_seeded_matrix(a, n, n, *result.seed);
    } else {
        const std::string name = input_name(options);
        const std::string text = read_whole_input(options.input);
        const matrix_layout layout = read_matrix_layout(text, name, {options.header});
        refuse_beyond_memory(name, layout.rows, layout.cols, options.method);
        // The entries are converted in parallel: by the cores other processes leave free.
        const load_fitted_team team;
        a = read_matrix_entries(text, layout, name);
    }
    result.m = a.size();
    result.n = a.empty() ? 0 : a[0].size();

    decompose_into(result, std::move(a), decomposition, options);
    write_outputs(targets, output_texts(result, options));
    return 0;
}

} // namespace

int run_batch(int argc, const char* const* argv)
{
    try {
        const parsed_command_line command = parse_command_line(argc, argv);
        // Help and version end here with status 0, before any input is touched. The write is
        // inside the try, so its failure still gives EX_IOERR.
        if (command.what != parsed_command_line::action::run) {
            write_standard_output(command.text);
            return 0;
        }
        return run_decomposition(command.options);
    } catch (const batch_failure& failure) {
        std::cerr << "svd: " << failure.what() << "\n";
        // The hint follows only mistakes on the command line; bad data or a full disk would not be
        // helped by it.
        if (failure.exit_status == EX_USAGE)
            std::cerr << "Try 'svd --help' for more information.\n";
        return failure.exit_status;
    } catch (const std::bad_alloc&) {
        // Reached when an allocation fails although the memory check let the matrix through. The
        // status differs from exit_status_too_large, which is a refusal made in advance.
        std::cerr << "svd: out of memory\n";
        return EX_OSERR;
    }
}
