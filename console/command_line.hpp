// The command line of batch mode, `svd [OPTIONS] [FILE]`, parsed by CLI11.
#pragma once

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
    std::optional<int> threads;                  // --threads T
};

struct parsed_command_line {
    enum class action { run, help, version } what = action::run;
    batch_options options;
    std::string text;  // the help or version text, for standard output
};

// Throws batch_failure with EX_USAGE and CLI11's or its own description of
// what is wrong: an unknown option, a bad value, FILE together with --random,
// --seed without --random, neither FILE nor --random.
parsed_command_line parse_command_line(int argc, const char* const* argv);
