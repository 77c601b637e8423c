// The command line of batch mode, `svd [OPTIONS] [FILE]`, GNU style: long
// options with their value as the next argument or after "=", "--" before a
// FILE that starts with a dash.
#pragma once

#include "decomposition.hpp"

#include <cstdint>
#include <optional>
#include <string>

enum class output_format { text, csv, json, matrix_market };

struct batch_options {
    std::string input;                           // FILE, "-" for standard input; empty with --random
    std::optional<std::uint64_t> random_order;   // --random N
    std::optional<unsigned> seed;                // --seed S
    std::optional<int> digits;                   // --digits D, exact_digits for max
    output_format format = output_format::text;
    std::string output;                          // --output FILE; empty for standard output
    std::string output_prefix;                   // --output-prefix P, one file per factor
    std::string plot;                            // --plot FILE.svg
    bool values_only = false;
    bool bounds = false;
    bool quiet = false;
    bool header = false;                         // --header: a plain file's first row names columns
    std::optional<int> threads;                  // --threads T
    svd_method method = svd_method::refinement;  // --method M
};

struct parsed_command_line {
    enum class action { run, help, version } what = action::run;
    batch_options options;
    std::string text;  // the help or version text, for standard output
};

// "-h" or "--help" anywhere gives the help, "--version" the version, unless an
// unknown option is given, or a fault is found before them in reading the
// arguments (a flag with a value, a value missing at the end). Throws
// batch_failure with EX_USAGE and a description of what is wrong: an unknown
// option (with the option it is near, if any), a missing value or one out of
// its range, an option given twice, two FILEs, FILE together with --random,
// --output together with --output-prefix, --seed without --random, neither
// FILE nor --random.
parsed_command_line parse_command_line(int argc, const char* const* argv);
