// run_batch -- read or draw the matrix, refuse what cannot be done, decompose, write the result
#include "console.hpp"

#include "batch_failure.hpp"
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

namespace {

// Refuses, before any entry is converted or drawn, a matrix whose
// decomposition would not fit in this machine's memory.
void refuse_beyond_memory(const std::string& what, std::uint64_t m, std::uint64_t n)
{
    const double available = static_cast<double>(machine_memory_bytes());
    // The matrix alone first: beyond that the estimate might not even be representable.
    double needed = static_cast<double>(m) * static_cast<double>(n) * sizeof(hp_float);
    if (needed <= available)
        needed = static_cast<double>(svd_memory_estimate(m, n));
    if (needed > available)
        throw batch_failure(exit_status_too_large,
                            what + ": the decomposition of a " + std::to_string(m) + " x " +
                                std::to_string(n) + " matrix needs " + memory_text(needed) +
                                " of memory; this machine has " + memory_text(available));
}

std::string formatted(const batch_result& result, const batch_options& options)
{
    result_options layout;
    layout.values_only = options.values_only;
    layout.bounds = options.bounds;
    layout.digits = options.digits.value_or(options.format == output_format::text ? dialogue_digits
                                                                                   : exact_digits);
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

int run_decomposition(const batch_options& options)
{
    // The team of every parallel region of the run, the reading's included.
    if (options.threads)
        omp_set_num_threads(*options.threads);
    batch_result result;
    hp_matrix a;
    if (options.random_order) {
        const std::uint64_t n = *options.random_order;
        refuse_beyond_memory("--random " + std::to_string(n), n, n);
        result.seed = options.seed.value_or(clock_seed());
        generate_seeded_matrix(a, n, n, *result.seed);
    } else {
        const std::string name = options.input == "-" ? "<stdin>" : options.input;
        const std::string text = read_whole_input(options.input);
        const matrix_layout layout = read_matrix_layout(text, name, {options.header});
        refuse_beyond_memory(name, layout.rows, layout.cols);
        // The entries are converted in parallel: by the cores other processes leave free.
        const load_fitted_team team;
        a = read_matrix_entries(text, layout, name);
    }
    result.m = a.size();
    result.n = a.empty() ? 0 : a[0].size();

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
    compute_svd(std::move(a), result.s, result.u, result.v, result.quality, observer);
    reporter.finish();
    result.seconds = seconds_since_start();

    std::string text;
    {
        const load_fitted_team team;
        text = formatted(result, options);
    }
    if (options.output.empty())
        write_standard_output(text);
    else
        write_whole_file(options.output, text);
    if (!options.plot.empty())
        write_whole_file(options.plot, singular_value_plot(singular_values_of(result),
                                                           result.quality.error_bounds));
    return 0;
}

} // namespace

int run_batch(int argc, const char* const* argv)
{
    try {
        const parsed_command_line command = parse_command_line(argc, argv);
        if (command.what != parsed_command_line::action::run) {
            write_standard_output(command.text);
            return 0;
        }
        return run_decomposition(command.options);
    } catch (const batch_failure& failure) {
        std::cerr << "svd: " << failure.what() << "\n";
        if (failure.exit_status == EX_USAGE)
            std::cerr << "Try 'svd --help' for more information.\n";
        return failure.exit_status;
    } catch (const std::bad_alloc&) {
        std::cerr << "svd: out of memory\n";
        return EX_OSERR;
    }
}
