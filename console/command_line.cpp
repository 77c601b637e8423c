// parse_command_line -- the options of batch mode, GNU style: declared to
// CLI11, which reads them; its faults told in the program's own words
#include "command_line.hpp"

#include "batch_failure.hpp"
#include "build_record.hpp"
#include "number_formatting.hpp"
#include "quoted_token.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#ifndef SVD_VERSION
#error "SVD_VERSION comes with the console target"
#endif

namespace {

// Turns the arguments of batch mode into batch_options, or into the text that --help or --version
// prints. parse_command_line declares the options to CLI11 with validators that refuse a bad value
// in the program's wording, rewrites argv into the form CLI11 takes, and parses. Values land
// straight in batch_options or in option_values, from where they are converted once parsing has
// succeeded. Faults end in refuse, which throws a batch_failure with EX_USAGE. The options must be
// declared before the arguments are rewritten, because the rewriting looks them up.
const char* const about =
    "\n"
    "Singular value decomposition A = U S V^T in 4096-bit binary floating point.\n"
    "Without arguments: the interactive dialogue. With any: batch mode, which reads\n"
    "the matrix of FILE (standard input for -) or draws one with --random.";

const char* const footer =
    "\n"
    "Input: plain text or CSV, one row per line, entries separated by blanks or\n"
    "commas, '#' comments; a MatrixMarket array (real or integer, general or\n"
    "symmetric; the banner in any case); or a NumPy .npy file of float64 or int64,\n"
    "1-D (one row) or 2-D, read exactly. Text entries are decimal (1.5e-3) or\n"
    "hexadecimal (0x1.8p-3) floating point, rounded once to 4096 bits. A UTF-8\n"
    "byte-order mark at the start is skipped.\n"
    "Exit status: 0 done, 64 usage, 65 bad data, 66 cannot open, 69 too large for\n"
    "this machine's memory, 74 cannot write.";

// format_name accepts exactly these keys and parse_command_line looks the chosen one up with at(),
// so a new format needs an entry here; the help and the refusal text spell the names out by hand.
const std::map<std::string, output_format> formats{{"text", output_format::text},
                                                   {"csv", output_format::csv},
                                                   {"json", output_format::json},
                                                   {"mm", output_format::matrix_market}};

// run_batch catches the exception, prints the message after "svd: " and, for EX_USAGE, adds the
// hint to try --help.
[[noreturn]] void refuse(const std::string& what)
{
    throw batch_failure(EX_USAGE, what);
}

// The help as the usage line, the description, the options with their value
// names only ("--seed S") and "--" among them, then the footer.
class help_formatter : public CLI::Formatter {
public:
    help_formatter() { column_width(21); }

    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override
    {
        // "--" is not a declared option, so make_groups does not list it; its line is formatted
        // separately with the same column width to align with the others.
        std::ostringstream dashes;
        CLI::detail::format_help(dashes, "--", "Every argument after it is FILE, even one starting with -",
                                 column_width_);
        return make_usage(app, name) + make_description(app) + make_groups(app, mode) + dashes.str() +
               make_footer(app);
    }
    std::string make_option_name(const CLI::Option* option, bool positional) const override
    {
        if (positional)
            return CLI::Formatter::make_option_name(option, positional);
        // CLI11 keeps the names without dashes, so they are put back here: "h" and "help" become
        // "-h, --help". The value name is left to the option text.
        std::string names;
        for (const std::string& name : option->get_snames())
            names += (names.empty() ? "-" : ", -") + name;
        for (const std::string& name : option->get_lnames())
            names += (names.empty() ? "--" : ", --") + name;
        return names;
    }
};

// CLI::App with the arguments it could not place, each as CLI11 classed it:
// an option it does not know, or a value beyond the one FILE.
class command_line_app : public CLI::App {
public:
    command_line_app() : CLI::App(about, "svd") {}

    // With option true, the first unknown -x or --x; with false, the first surplus value; nullopt
    // when there is none of that kind. missing_ is a protected member of CLI::App, which is why
    // this is a derived class.
    std::optional<std::string> leftover(bool option) const
    {
        for (const auto& [kind, argument] : missing_) {
            const bool is_option = kind == CLI::detail::Classifier::LONG || kind == CLI::detail::Classifier::SHORT;
            // The "--" marker can be among the leftovers too. It is neither kind, and without this
            // test leftover(false) could report it as a second FILE.
            if (kind != CLI::detail::Classifier::POSITIONAL_MARK && is_option == option)
                return argument;
        }
        return std::nullopt;
    }
};

// Edits (insertion, deletion, substitution, swap of neighbours) from a to b.
std::size_t edit_distance(std::string_view a, std::string_view b)
{
    // d[i][j] is the distance between the first i characters of a and the first j of b; the extra
    // row and column stand for the empty prefix, reached by i deletions or j insertions.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The comparison adds 0 for equal characters and 1 for a substitution.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            // Two neighbours in swapped order cost one edit instead of two: "sede" to "seed" takes
            // d[2][2] + 1 = 1.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// The one candidate that word is a typo or an abbreviation of, or "". Leading
// dashes do not count: "-quiet" is near "--quiet". Of two names that both
// extend an abbreviation, the shorter is meant when the longer extends it too
// ("--out": --output, not --output-prefix).
std::string nearest(std::string_view word, const std::vector<std::string>& candidates)
{
    // For a word of dashes alone find_first_not_of gives npos; min turns that into the size, so
    // substr returns an empty view instead of throwing.
    const auto bare = [](std::string_view w) { return w.substr(std::min(w.find_first_not_of('-'), w.size())); };
    const std::string_view given = bare(word);
    // An empty word would count as an abbreviation of every candidate, and a single letter says
    // too little to suggest a name from.
    if (given.size() < 2)
        return "";
    std::string best;
    // The limit is exclusive: a word of up to 4 characters may be 1 edit away, a longer one 2.
    std::size_t best_distance = given.size() <= 4 ? 2 : 3;  // beyond: no suggestion
    bool tie = false;
    for (const std::string& candidate : candidates) {
        const std::string_view name = bare(candidate);
        const bool abbreviation = name.substr(0, given.size()) == given;
        // An abbreviation counts as one edit however many letters are missing, so "ver" still
        // finds "--version", which is 4 insertions away.
        const std::size_t distance = abbreviation ? 1 : edit_distance(given, name);
        if (distance < best_distance) {
            best = candidate;
            best_distance = distance;
            // A strictly closer candidate settles any tie among the farther ones.
            tie = false;
        } else if (distance == best_distance && !best.empty()) {
            // Equal distance: the shorter of two names wins if the longer extends it, in whichever
            // order they come. Otherwise it is a tie and nothing is suggested: "--he" abbreviates
            // both --help and --header.
            const std::string_view held = bare(best);
            if (abbreviation && held.starts_with(name))
                best = candidate;
            else if (!(abbreviation && name.starts_with(held)))
                tie = true;
        }
    }
    return tie ? "" : best;
}

// Empty when there is no clear candidate, so callers append it to their message unconditionally.
std::string did_you_mean(std::string_view word, const std::vector<std::string>& candidates)
{
    const std::string near = nearest(word, candidates);
    return near.empty() ? "" : "; did you mean " + near + "?";
}

// CLI11 reads "-hx" as -h then -x and leaves "-x" over: the user typed "-hx".
std::string typed_argument(const std::string& leftover, const std::vector<std::string>& typed)
{
    // An argument found as typed needs no restoring, and one shorter than two characters has no
    // letter after its dash to match.
    if (std::find(typed.begin(), typed.end(), leftover) != typed.end() || leftover.size() < 2)
        return leftover;
    // Looks for an argument one character longer that ends in the same letters: for the leftover
    // "-x", "-hx" has 3 = 2 + 1 characters and ends in "x".
    for (const std::string& argument : typed)
        if (argument.size() == leftover.size() + 1 && argument.starts_with("-") &&
            argument.ends_with(leftover.substr(1)))
            return argument;
    return leftover;
}

[[noreturn]] void refuse_unknown_option(const CLI::App& app, const std::string& argument)
{
    // The value is cut off so that it does not spoil the comparison: "--fromat=csv" is looked up
    // as "--fromat", one swap from --format. Without "=", find gives npos and the whole argument
    // stays.
    const std::string name = argument.substr(0, argument.find('='));
    std::vector<std::string> names;
    // The positional FILE has no long names, so it is not among the suggestions.
    for (const CLI::Option* option : app.get_options())
        for (const std::string& long_name : option->get_lnames())
            names.push_back("--" + long_name);
    refuse("unknown option " + quoted_token(name) + did_you_mean(name, names));
}

// A decimal count from low to high, digits only. Leading zeros are dropped:
// CLI11 would read "010" as octal.
CLI::Validator whole_number(const std::string& value_name, std::uint64_t low, std::uint64_t high)
{
    const std::string range = value_name + " must be a whole number from " + std::to_string(low) + " to " +
                              std::to_string(high) + ", not ";
    // CLI11 takes an empty string from a validator as acceptance and any other text as the
    // refusal. The captures are copies because the validator outlives this call.
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            // Built before text is rewritten below, so the message quotes what the user typed.
            const std::string refusal = range + quoted_token(text);
            if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
                return refusal;
            std::uint64_t n = 0;
            for (const char c : text) {
                const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
                // Tests for overflow before multiplying: n * 10 + digit fits exactly when n <=
                // (max - digit) / 10. 18446744073709551615 passes; with a last digit of 6 the
                // bound drops to 1844674407370955160 and the number is refused.
                if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                    return refusal;
                n = n * 10 + digit;
            }
            if (n < low || n > high)
                return refusal;
            // The rewritten text is what CLI11 converts next, "010" as "10"; this is why the
            // validator is attached with transform.
            text = std::to_string(n);
            return "";
        },
        "");
}

// D from 1 to 1234, or max for 1234, which reads back every value exactly.
CLI::Validator digit_count()
{
    return CLI::Validator(
        [](const std::string& text) -> std::string {
            if (text == "max")
                return "";
            // The order matters: stoi runs only on one to four digits, so it can neither throw nor
            // overflow. The text stays as typed, and parse_command_line converts it in decimal.
            if (text.empty() || text.size() > 4 || text.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(text) < 1 || std::stoi(text) > exact_digits)
                return "D must be a count from 1 to " + std::to_string(exact_digits) + ", or max, not " +
                       quoted_token(text);
            return "";
        },
        "");
}

CLI::Validator format_name()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (formats.count(text) > 0)
                return "";
            // The map's keys are the candidates, so "jsn" is answered with "did you mean json?".
            // The match is case-sensitive.
            std::vector<std::string> names;
            for (const auto& [name, format] : formats)
                names.push_back(name);
            return "F must be text, csv, json or mm, not " + quoted_token(text) + did_you_mean(text, names);
        },
        "");
}

// As with formats, the keys are both what method_name accepts and what parse_command_line looks
// up.
const std::map<std::string, svd_method> methods{{"power", svd_method::power},
                                                {"refinement", svd_method::refinement}};

CLI::Validator method_name()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (methods.count(text) > 0)
                return "";
            std::vector<std::string> names;
            for (const auto& [name, method] : methods)
                names.push_back(name);
            return "M must be power or refinement, not " + quoted_token(text) + did_you_mean(text, names);
        },
        "");
}

// An empty name can come from "--output=", which reversed_arguments passes on as an empty value
// for this check to refuse.
CLI::Validator file_name()
{
    return CLI::Validator([](std::string& text) -> std::string { return text.empty() ? "the file name is empty" : ""; },
                          "");
}

// Where CLI11 puts each value; o takes those that need no conversion after.
struct option_values {
    explicit option_values(batch_options& options) : o(options) {}
    // A reference, so the batch_options must outlive this object; CLI11 in turn writes through
    // references to these fields, so the object must stay in place while parsing.
    batch_options& o;
    // The zeros here and below are not defaults of the program: parse_command_line reads order,
    // seed and threads only if their option was given.
    std::uint64_t order = 0;
    std::uint32_t seed = 0;
    std::string digits;  // a count or max
    int threads = 0;
    // Read even when --format is absent, so it must be a key of formats; the same holds for method
    // and methods.
    std::string format = "text";
    std::string method = "refinement";
};

// The order counts: excludes takes pointers to options already declared, and needs("--random")
// finds its option by name, so --random must come before --seed.
void declare_options(CLI::App& app, option_values& v)
{
    app.formatter(std::make_shared<help_formatter>());
    app.footer(footer);
    // Makes "--quiet=false" a fault instead of a way to unset the flag. It applies to options
    // added afterwards, so it stands before them.
    app.option_defaults()->disable_flag_override();
    app.set_help_flag("-h,--help", "Print this help and exit");
    app.set_version_flag("--version", version_text, "Print the version, build, product path and compiler");
    CLI::Option* file = app.add_option("FILE", v.o.input)->check(file_name());
    // Any order that fits 64 bits passes here; one whose decomposition exceeds the memory is
    // refused by run_decomposition before anything is drawn.
    app.add_option("--random", v.order, "Decompose the dialogue's random N x N matrix")
        ->option_text("N")
        ->transform(whole_number("N", 1, std::numeric_limits<std::uint64_t>::max()))
        ->excludes(file);
    app.add_option("--seed", v.seed, "Seed of --random, 0 to 4294967295 (default: the clock,\nas the dialogue)")
        ->option_text("S")
        ->transform(whole_number("S", 0, std::numeric_limits<std::uint32_t>::max()))
        ->needs("--random");
    app.add_option("--digits", v.digits,
                   "Significant digits, 1 to 1234, or max to read each value\n"
                   "back exactly (default: text 7, else max)")
        ->option_text("D")
        ->check(digit_count());
    app.add_option("--format", v.format, "Output format: text (default), csv, json or mm")
        ->option_text("F")
        ->check(format_name());
    CLI::Option* output = app.add_option("--output", v.o.output, "Write the result to FILE, whole or not at all; - for\nstandard output; DIR/ for one file per factor (csv, mm)")
                              ->option_text("FILE")
                              ->check(file_name());
    // That the format is csv or mm is not checked here, since --format may come later;
    // one_file_per_part does it after parsing.
    app.add_option("--output-prefix", v.o.output_prefix, "One file per factor (csv, mm): P.S.mtx, P.U.mtx, ...")
        ->option_text("P")
        ->check(file_name())
        ->excludes(output);
    app.add_flag("--values-only", v.o.values_only, "Only the singular values, no U and V");
    app.add_flag("--bounds", v.o.bounds, "Also the error bounds and quality measures (always in json)");
    app.add_option("--plot", v.o.plot, "Draw the singular values with their error bars as SVG\n(- for standard output)")
        ->option_text("FILE.svg")
        ->check(file_name());
    // The upper limit also keeps the value well within the int it is stored in.
    app.add_option("--threads", v.threads, "OpenMP threads, 1 to 4096 (default: the runtime's)")
        ->option_text("T")
        ->transform(whole_number("T", 1, 4096));
    app.add_option("--method", v.method,
                   "refinement (default): a double-precision SVD of A refined\n"
                   "to 4096 bits and checked, the power method's result where\n"
                   "it fails; power: the eigenvalues of A^T A, the dialogue's\n"
                   "method with its bits")
        ->option_text("M")
        ->check(method_name());
    app.add_flag("--header", v.o.header, "Skip the first row of a plain or CSV file: column names");
    app.add_flag("--quiet", v.o.quiet, "No progress on standard error");
}

// The option an ArgumentMismatch is about: CLI11 names it first, with its
// dashes ("--seed: ...") or, for a flag given a value, without ("quiet was").
const CLI::Option* mismatched_option(const CLI::App& app, const std::string& what)
{
    for (const CLI::Option* option : app.get_options()) {
        const std::string& single = option->get_single_name();
        // The colon ends the name: without it, a fault of --output-prefix would be taken for one
        // of --output, which is declared first.
        if (what.starts_with(option->get_name() + ":") || what.starts_with(single + " was given"))
            return option;
    }
    return nullptr;
}

std::string mismatch_fault(const CLI::App& app, const CLI::ArgumentMismatch& e)
{
    const CLI::Option* option = mismatched_option(app, e.what());
    if (option == nullptr)
        return "the arguments cannot be read";
    const std::string name = option->get_name();
    // An expected maximum of zero marks a flag, so the fault is a value as in "--quiet=1".
    if (option->get_items_expected_max() == 0)
        return name + " takes no value";
    if (option->results().size() > 1)
        return name + " is given twice: " + quoted_token(option->results()[0]) + " and " +
               quoted_token(option->results()[1]);
    // Neither a flag nor repeated, so the value is missing: "--seed needs a value: --seed S".
    return name + " needs a value: " + name + " " + option->get_option_text();
}

// The fault CLI11 found, in the program's words. A validator's refusal comes
// as CLI11 prefixes it, "--digits: " and the validator's own text.
std::string usage_fault(const command_line_app& app, const CLI::ParseError& e)
{
    const auto given = [&](const char* name) { return app.get_option(name)->count() > 0; };
    if (dynamic_cast<const CLI::ValidationError*>(&e) != nullptr)
        return e.what();
    if (const auto* mismatch = dynamic_cast<const CLI::ArgumentMismatch*>(&e))
        return mismatch_fault(app, *mismatch);
    // --seed is the one option declared with needs, so the message can be fixed; another needs
    // would call for a distinction here.
    if (dynamic_cast<const CLI::RequiresError*>(&e) != nullptr)
        return "--seed needs --random: it seeds the random matrix";
    // Two pairs exclude each other. If both output options were given it is that pair, otherwise
    // FILE and --random.
    if (dynamic_cast<const CLI::ExcludesError*>(&e) != nullptr)
        return given("--output-prefix") && given("--output") ? "--output FILE or --output-prefix P, not both"
                                                             : "a FILE or --random N, not both";
    // A value is surplus once FILE has taken its one, so results() is not empty here. Unknown
    // options were refused before this function is called.
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr && app.leftover(false))
        return "one FILE only, not " + quoted_token(app.get_option("FILE")->results().front()) + " and " +
               quoted_token(*app.leftover(false));
    return "the arguments cannot be read";
}

// CLI11 reads "--output=" as no value and takes the next argument for it:
// an option that takes a value gets the empty one it was given instead.
std::vector<std::string> reversed_arguments(const CLI::App& app, int argc, const char* const* argv)
{
    std::vector<std::string> arguments;
    for (int k = 1; k < argc; ++k) {
        const std::string argument = argv[k];
        // At least "--x=" is needed for a name between the dashes and the sign. An unknown name
        // gives nullptr, and the argument passes unchanged for CLI11 to report.
        const CLI::Option* option =
            argument.size() > 3 && argument.ends_with("=") && argument.starts_with("--")
                ? app.get_option_no_throw(argument.substr(0, argument.size() - 1))
                : nullptr;
        // Flags stay as typed, so "--quiet=" is still judged as a flag given a value.
        if (option != nullptr && option->get_items_expected_max() > 0) {
            arguments.push_back(argument.substr(0, argument.size() - 1));
            arguments.emplace_back();
        } else {
            arguments.push_back(argument);
        }
        // What follows "--" is copied untouched: there "--output=" is a file name, not an option
        // to split.
        if (argument == "--") {
            arguments.insert(arguments.end(), argv + k + 1, argv + argc);
            break;
        }
    }
    // CLI11's parse for a vector takes the arguments last first, as it removes them from the back.
    std::reverse(arguments.begin(), arguments.end());
    return arguments;
}

} // namespace

parsed_command_line parse_command_line(int argc, const char* const* argv)
{
    parsed_command_line parsed;
    // Declared before app, which holds references into values and parsed.options, so both outlive
    // it.
    option_values values(parsed.options);
    command_line_app app;
    declare_options(app, values);
    std::vector<std::string> arguments = reversed_arguments(app, argc, argv);
    // The arguments as typed, for typed_argument. min keeps the range valid when argc is 0.
    const std::vector<std::string> typed(argv + std::min(argc, 1), argv + argc);
    try {
        app.parse(std::move(arguments));
    } catch (const CLI::ParseError& e) {
        // An unknown option first, then -h and --version, then any other fault.
        if (const auto unknown = app.leftover(true))
            refuse_unknown_option(app, typed_argument(*unknown, typed));
        // The counts are asked, not the type of e, so a -h already read wins over a fault found
        // elsewhere.
        if (app.get_help_ptr()->count() > 0) {
            parsed.what = parsed_command_line::action::help;
            parsed.text = app.help();
        } else if (app.get_version_ptr()->count() > 0) {
            parsed.what = parsed_command_line::action::version;
            parsed.text = version_text();
        } else {
            refuse(usage_fault(app, e));
        }
        // Reached for help and version, since refuse throws; the caller prints text and leaves the
        // options alone.
        return parsed;
    }
    batch_options& o = parsed.options;
    if (app.get_option("--random")->count() > 0) {
        o.random_order = values.order;
        // Without --seed this stays empty, and run_decomposition draws a seed from the clock.
        if (app.get_option("--seed")->count() > 0)
            o.seed = values.seed;
    } else if (app.get_option("FILE")->count() == 0) {
        refuse("no matrix: give a FILE, - for standard input, or --random N");
    }
    // Left empty if not given, so that layout_of can choose by format. stoi cannot fail on a text
    // digit_count accepted.
    if (app.get_option("--digits")->count() > 0)
        o.digits = values.digits == "max" ? exact_digits : std::stoi(values.digits);
    if (app.get_option("--threads")->count() > 0)
        o.threads = values.threads;
    // at() finds its key here and below: the name is either the initial one or one its validator
    // accepted.
    o.format = formats.at(values.format);
    o.method = methods.at(values.method);
    return parsed;
}
