// parse_command_line -- the options of batch mode, GNU style, in the program's own words
#include "command_line.hpp"

#include "batch_failure.hpp"
#include "number_formatting.hpp"
#include "quoted_token.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <vector>

#ifndef SVD_VERSION
#error "SVD_VERSION comes with the console target"
#endif

namespace {

const char* const help_text =
    "Usage: svd [OPTIONS] [FILE]\n"
    "\n"
    "Singular value decomposition A = U S V^T in 4096-bit binary floating point.\n"
    "Without arguments: the interactive dialogue. With any: batch mode, which reads\n"
    "the matrix of FILE (standard input for -) or draws one with --random.\n"
    "\n"
    "Options:\n"
    "  -h, --help         Print this help and exit\n"
    "  --version          Print the version and exit\n"
    "  --random N         Decompose the dialogue's random N x N matrix\n"
    "  --seed S           Seed of --random, 0 to 4294967295 (default: the clock,\n"
    "                     as the dialogue)\n"
    "  --digits D         Significant digits, 1 to 1234, or max to read each value\n"
    "                     back exactly (default: text five decimals, else max)\n"
    "  --format F         Output format: text (default), csv, json or mm\n"
    "  --output FILE      Write the result to FILE, whole or not at all\n"
    "  --values-only      Only the singular values, no U and V\n"
    "  --bounds           Also the error bounds and quality measures (always in json)\n"
    "  --plot FILE.svg    Draw the singular values with their error bars as SVG\n"
    "  --threads T        OpenMP threads, 1 to 4096 (default: the runtime's)\n"
    "  --header           Skip the first row of a plain or CSV file: column names\n"
    "  --quiet            No progress on standard error\n"
    "  --                 Every argument after it is FILE, even one starting with -\n"
    "\n"
    "Input: plain text or CSV, one row per line, entries separated by blanks or\n"
    "commas, '#' comments; a MatrixMarket array (real or integer, general or\n"
    "symmetric; the banner in any case); or a NumPy .npy file of float64 or int64,\n"
    "1-D (one row) or 2-D, read exactly. Text entries are decimal (1.5e-3) or\n"
    "hexadecimal (0x1.8p-3) floating point, rounded once to 4096 bits. A UTF-8\n"
    "byte-order mark at the start is skipped.\n"
    "Exit status: 0 done, 64 usage, 65 bad data, 66 cannot open, 69 too large for\n"
    "this machine's memory, 74 cannot write.\n";

struct option_spec {
    const char* name;
    const char* value_name;  // nullptr for a flag
};

const option_spec known_options[] = {
    {"--help", nullptr},    {"--version", nullptr},     {"--random", "N"},  {"--seed", "S"},
    {"--digits", "D"},      {"--format", "F"},          {"--output", "FILE"}, {"--plot", "FILE.svg"},
    {"--threads", "T"},     {"--values-only", nullptr}, {"--bounds", nullptr}, {"--header", nullptr},
    {"--quiet", nullptr},
};

[[noreturn]] void refuse(const std::string& what)
{
    throw batch_failure(EX_USAGE, what);
}

// Edits (insertion, deletion, substitution, swap of neighbours) from a to b.
std::size_t edit_distance(std::string_view a, std::string_view b)
{
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The one candidate that word is a typo or an abbreviation of, or "".
// Leading dashes do not count: "-quiet" is near "--quiet".
std::string nearest(std::string_view word, const std::vector<std::string>& candidates)
{
    const auto bare = [](std::string_view w) { return w.substr(std::min(w.find_first_not_of('-'), w.size())); };
    const std::string_view given = bare(word);
    if (given.size() < 2)
        return "";
    std::string best;
    std::size_t best_distance = given.size() <= 4 ? 2 : 3;  // beyond: no suggestion
    bool tie = false;
    for (const std::string& candidate : candidates) {
        const std::string_view name = bare(candidate);
        const std::size_t distance = name.substr(0, given.size()) == given ? 1 : edit_distance(given, name);
        if (distance < best_distance) {
            best = candidate;
            best_distance = distance;
            tie = false;
        } else if (distance == best_distance && !best.empty()) {
            tie = true;
        }
    }
    return tie ? "" : best;
}

std::string did_you_mean(std::string_view word, const std::vector<std::string>& candidates)
{
    const std::string near = nearest(word, candidates);
    return near.empty() ? "" : "; did you mean " + near + "?";
}

const option_spec* option_named(std::string_view name)
{
    for (const option_spec& o : known_options)
        if (name == o.name || (name == "-h" && std::string_view(o.name) == "--help"))
            return &o;
    return nullptr;
}

[[noreturn]] void refuse_unknown_option(std::string_view name)
{
    std::vector<std::string> names;
    for (const option_spec& o : known_options)
        names.emplace_back(o.name);
    refuse("unknown option " + quoted_token(name) + did_you_mean(name, names));
}

// The arguments sorted into options (name to value, "" for a flag) and FILEs.
struct given_arguments {
    std::map<std::string, std::string> options;
    std::vector<std::string> files;
};

given_arguments sorted_arguments(int argc, const char* const* argv)
{
    given_arguments given;
    bool only_files = false;
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k];
        if (only_files || argument == "-" || argument.empty() || argument[0] != '-') {
            given.files.push_back(argument);
            continue;
        }
        if (argument == "--") {
            only_files = true;
            continue;
        }
        const std::size_t equals = argument.find('=');
        const std::string name = argument.substr(0, equals);
        const option_spec* spec = option_named(name);
        if (spec == nullptr)
            refuse_unknown_option(name);
        std::string value;
        if (spec->value_name == nullptr) {
            if (equals != std::string::npos)
                refuse(std::string(spec->name) + " takes no value");
        } else if (equals != std::string::npos) {
            value = argument.substr(equals + 1);
        } else if (k + 1 < argc) {
            value = argv[++k];
        } else {
            refuse(std::string(spec->name) + " needs a value: " + spec->name + " " + spec->value_name);
        }
        const auto [at, fresh] = given.options.emplace(spec->name, value);
        if (!fresh && spec->value_name != nullptr)
            refuse(std::string(spec->name) + " is given twice: " + quoted_token(at->second) + " and " +
                   quoted_token(value));
    }
    return given;
}

// A decimal count from low to high, digits only.
std::uint64_t whole_number(const std::string& option, const std::string& value_name, const std::string& text,
                           std::uint64_t low, std::uint64_t high)
{
    const auto refuse_value = [&] {
        refuse(option + ": " + value_name + " must be a whole number from " + std::to_string(low) + " to " +
               std::to_string(high) + ", not " + quoted_token(text));
    };
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
        refuse_value();
    std::uint64_t n = 0;
    for (const char c : text) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            refuse_value();
        n = n * 10 + digit;
    }
    if (n < low || n > high)
        refuse_value();
    return n;
}

int digit_count(const std::string& text)
{
    if (text == "max")
        return exact_digits;
    const std::string range = "from 1 to " + std::to_string(exact_digits);
    if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(text) < 1 || std::stoi(text) > exact_digits)
        refuse("--digits: D must be a count " + range + ", or max, not " + quoted_token(text));
    return std::stoi(text);
}

output_format format_named(const std::string& text)
{
    static const std::map<std::string, output_format> formats{{"text", output_format::text},
                                                              {"csv", output_format::csv},
                                                              {"json", output_format::json},
                                                              {"mm", output_format::matrix_market}};
    const auto found = formats.find(text);
    if (found == formats.end())
        refuse("--format: F must be text, csv, json or mm, not " + quoted_token(text) +
               did_you_mean(text, {"text", "csv", "json", "mm"}));
    return found->second;
}

std::string file_name(const std::string& option, const std::string& text)
{
    if (text.empty())
        refuse(option + ": the file name is empty");
    return text;
}

// The matrix's source: one FILE, or --random N with perhaps --seed S.
void choose_matrix(const given_arguments& given, batch_options& o)
{
    const auto& options = given.options;
    if (given.files.size() > 1)
        refuse("one FILE only, not " + quoted_token(given.files[0]) + " and " + quoted_token(given.files[1]));
    if (options.count("--random") > 0 && !given.files.empty())
        refuse("a FILE or --random N, not both");
    if (options.count("--seed") > 0 && options.count("--random") == 0)
        refuse("--seed needs --random: it seeds the random matrix");
    if (options.count("--random") > 0) {
        o.random_order = whole_number("--random", "N", options.at("--random"), 1,
                                      std::numeric_limits<std::uint64_t>::max());
        if (options.count("--seed") > 0)
            o.seed = static_cast<unsigned>(
                whole_number("--seed", "S", options.at("--seed"), 0, std::numeric_limits<std::uint32_t>::max()));
    } else if (given.files.empty()) {
        refuse("no matrix: give a FILE, - for standard input, or --random N");
    } else {
        o.input = file_name("FILE", given.files[0]);
    }
}

batch_options options_of(const given_arguments& given)
{
    batch_options o;
    choose_matrix(given, o);
    const auto value = [&](const char* name) -> const std::string* {
        const auto found = given.options.find(name);
        return found == given.options.end() ? nullptr : &found->second;
    };
    if (const std::string* d = value("--digits"))
        o.digits = digit_count(*d);
    if (const std::string* f = value("--format"))
        o.format = format_named(*f);
    if (const std::string* f = value("--output"))
        o.output = file_name("--output", *f);
    if (const std::string* f = value("--plot"))
        o.plot = file_name("--plot", *f);
    if (const std::string* t = value("--threads"))
        o.threads = static_cast<int>(whole_number("--threads", "T", *t, 1, 4096));
    o.values_only = value("--values-only") != nullptr;
    o.bounds = value("--bounds") != nullptr;
    o.header = value("--header") != nullptr;
    o.quiet = value("--quiet") != nullptr;
    return o;
}

} // namespace

parsed_command_line parse_command_line(int argc, const char* const* argv)
{
    const given_arguments given = sorted_arguments(argc, argv);
    parsed_command_line parsed;
    if (given.options.count("--help") > 0) {
        parsed.what = parsed_command_line::action::help;
        parsed.text = help_text;
    } else if (given.options.count("--version") > 0) {
        parsed.what = parsed_command_line::action::version;
        parsed.text = std::string("svd ") + SVD_VERSION + "\n";
    } else {
        parsed.options = options_of(given);
    }
    return parsed;
}
