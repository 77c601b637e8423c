// parse_command_line -- the options of batch mode, GNU style, through CLI11
#include "command_line.hpp"

#include "batch_failure.hpp"
#include "build_record.hpp"
#include "number_formatting.hpp"

#include <CLI/CLI.hpp>

#include <map>

#ifndef SVD_VERSION
#error "SVD_VERSION comes with the console target"
#endif

namespace {

const char* const description =
    "Singular value decomposition A = U S V^T in 4096-bit binary floating point.\n"
    "Without arguments: the interactive dialogue. With any: batch mode, which reads\n"
    "the matrix of FILE (standard input for -) or draws one with --random.\n";

const char* const footer =
    "\nInput: plain text, one row per line, entries separated by blanks or commas,\n"
    "'#' comments; or a MatrixMarket array (real general or symmetric). Entries\n"
    "are decimal (1.5e-3) or hexadecimal (0x1.8p-3) floating point, rounded once\n"
    "to 4096 bits.\n"
    "Exit status: 0 done, 64 usage, 65 bad data, 66 cannot open, 69 too large for\n"
    "this machine's memory, 74 cannot write.\n";

// D from 1 to 1234, or "max" for 1234, which reads back every value exactly.
std::string digits_error(const std::string& text)
{
    if (text == "max")
        return "";
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(text) < 1 || std::stoi(text) > exact_digits)
        return "takes a count from 1 to " + std::to_string(exact_digits) + ", or max";
    return "";
}

} // namespace

parsed_command_line parse_command_line(int argc, const char* const* argv)
{
    parsed_command_line parsed;
    batch_options& o = parsed.options;
    CLI::App app(description, "svd");
    app.set_help_flag("--help", "Print this help and exit");
    app.set_version_flag("--version", version_text, "Print the version, build, product path and compiler");
    app.footer(footer);

    std::string digits;
    std::string format = "text";
    std::uint64_t order = 0;
    std::uint32_t seed = 0;
    int threads = 0;
    CLI::Option* file = app.add_option("FILE", o.input, "The matrix file; - for standard input");
    CLI::Option* random = app.add_option("--random", order, "Decompose the dialogue's random N x N matrix")
                              ->type_name("N")
                              ->check(CLI::Validator(
                                  [](const std::string& n) {
                                      if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos)
                                          return std::string("the order must be a whole number");
                                      return n.find_first_not_of('0') == std::string::npos
                                                 ? std::string("the order must be at least 1")
                                                 : std::string();
                                  },
                                  ""));
    CLI::Option* seeded = app.add_option("--seed", seed, "Seed of --random (default: the clock, as the dialogue)")
                              ->type_name("S");
    CLI::Option* digit_count = app.add_option("--digits", digits,
                                              "Significant digits, or max to read each value back "
                                              "exactly (default: text 7, else max)")
                                   ->type_name("D")
                                   ->check(CLI::Validator(digits_error, ""));
    app.add_option("--format", format, "Output format")
        ->type_name("text|csv|json|mm")
        ->check(CLI::IsMember({"text", "csv", "json", "mm"}).description(""));
    CLI::Option* output = app.add_option("--output", o.output, "Write the result to FILE, whole or not at all; "
                                         "- for standard output; DIR/ for one file per factor (csv, mm)")
                              ->type_name("FILE");
    app.add_option("--output-prefix", o.output_prefix, "One file per factor (csv, mm): P.S.mtx, P.U.mtx, ...")
        ->type_name("P")
        ->excludes(output);
    app.add_flag("--values-only", o.values_only, "Only the singular values, no U and V");
    app.add_flag("--bounds", o.bounds, "Also the error bounds and quality measures (always in json)");
    app.add_option("--plot", o.plot, "Draw the singular values with their error bars into an SVG file (- for standard output)")
        ->type_name("FILE.svg");
    CLI::Option* team = app.add_option("--threads", threads, "OpenMP threads (default: the runtime's)")
                            ->type_name("T")
                            ->check(CLI::Range(1, 4096).description(""));
    app.add_flag("--quiet", o.quiet, "No progress on standard error");
    random->excludes(file);
    seeded->needs(random);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        parsed.what = parsed_command_line::action::help;
        parsed.text = app.help();
        return parsed;
    } catch (const CLI::CallForVersion& e) {
        parsed.what = parsed_command_line::action::version;
        parsed.text = std::string(e.what()) + "\n";
        return parsed;
    } catch (const CLI::ParseError& e) {
        throw batch_failure(EX_USAGE, e.what());
    }

    if (o.input.empty() && random->count() == 0)
        throw batch_failure(EX_USAGE, "no matrix: give a FILE, - for standard input, or --random N");
    if (random->count() > 0)
        o.random_order = order;
    if (seeded->count() > 0)
        o.seed = seed;
    if (digit_count->count() > 0)
        o.digits = digits == "max" ? exact_digits : std::stoi(digits);
    if (team->count() > 0)
        o.threads = threads;
    static const std::map<std::string, output_format> formats{
        {"text", output_format::text}, {"csv", output_format::csv},
        {"json", output_format::json}, {"mm", output_format::matrix_market}};
    o.format = formats.at(format);
    return parsed;
}
