// The formats of batch mode as a user reads them, through the program: one
// file per factor, bounds that stay above the computed ones when printed
// short, significant digits in the text format, and the record of the run.
#include "batch_testing.hpp"

#include "test_matrices.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace batch_testing;

// A failed ASSERT leaves only this helper, not the test that called it: the caller goes on with
// whatever output there is.
void expect_success(const test_support::program_result& r)
{
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 0) << r.standard_error;
}

// A newline at the end adds no empty last line: "a\nb\n" gives two lines. Blank lines in between
// are kept, and an empty text gives no lines, on which the at(0) of a caller throws.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Empty fields are dropped, so the blank that ends a list in the text format adds nothing: "1 2 "
// gives two fields. In csv, "1,,2" also gives two, which loadtxt_rows reports as ragged when the
// first row has three.
std::vector<std::string> split(const std::string& line, char separator)
{
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, separator);)
        if (!field.empty())
            fields.push_back(field);
    return fields;
}

// The entries of a MatrixMarket array file, checked as one: a banner, comments,
// "rows cols", then rows * cols entries, column after column.
std::vector<std::vector<std::string>> matrix_market_entries(const std::string& text)
{
    const std::vector<std::string> lines = lines_of(text);
    EXPECT_EQ(lines.at(0), "%%MatrixMarket matrix array real general");
    std::size_t at = 1;
    while (at < lines.size() && lines[at].rfind('%', 0) == 0)
        ++at;
    std::size_t rows = 0, cols = 0;
    std::istringstream(lines.at(at)) >> rows >> cols;
    // The exact count also refuses a second array after the first. For 3 x 2 without comments, at
    // is 1 and the file must have 1 + 1 + 6 = 8 lines.
    EXPECT_EQ(lines.size(), at + 1 + rows * cols) << "not one array";
    std::vector<std::vector<std::string>> entries(rows, std::vector<std::string>(cols));
    for (std::size_t j = 0; j < cols; ++j)
        for (std::size_t i = 0; i < rows; ++i)
            entries[i][j] = lines.at(at + 1 + j * rows + i);
    return entries;
}

// What numpy.loadtxt(delimiter=",") takes from a csv text: every line that
// is not a '#' comment, split at the commas; each field must be a number.
std::vector<std::vector<std::string>> loadtxt_rows(const std::string& text)
{
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : lines_of(text)) {
        if (line.rfind('#', 0) == 0)
            continue;
        rows.push_back(split(line, ','));
        for (const std::string& field : rows.back()) {
            char* end = nullptr;
            // The double itself is thrown away. What counts is where strtod stopped: anything but
            // the end of the field means that characters were left over. The field stays as text,
            // so that callers compare the printed digits.
            std::strtod(field.c_str(), &end);
            EXPECT_EQ(*end, '\0') << "'" << field << "' is no number";
        }
        EXPECT_EQ(rows.back().size(), rows.front().size()) << "ragged: " << line;
    }
    return rows;
}

// Numbers stay as the text that was printed, so a comparison with another format is digit for
// digit, without rounding or a tolerance.
std::vector<std::vector<std::string>> json_rows(const json_value& rows)
{
    std::vector<std::vector<std::string>> texts;
    for (const json_value& row : rows.items) {
        texts.emplace_back();
        for (const json_value& x : row.items)
            texts.back().push_back(x.text);
    }
    return texts;
}

// One row of one field per value, the shape in which matrix_market_entries returns an n x 1 array.
std::vector<std::vector<std::string>> as_column(const json_value& values)
{
    std::vector<std::vector<std::string>> column;
    for (const json_value& x : values.items)
        column.push_back({x.text});
    return column;
}

const std::string rectangular = "3 1\n1 3\n0 1\n";  // 3 x 2: U is 3 x 2, V 2 x 2

TEST(BatchFormatTest, OneMatrixMarketFilePerFactorReadsBack)
{
    const scratch_directory dir;
    // The JSON run is the reference for both passes. It must ask for the same number of digits as
    // the runs below, as the texts are compared and not the values.
    const auto json = parsed_json(run_svd({"--format", "json", "--digits", "5", "-"}, rectangular).standard_output);
    for (const std::string& output :
         {std::string("--output-prefix=") + dir.file("p"), "--output=" + dir.file("") + "/"}) {
        SCOPED_TRACE(output);
        // A prefix puts its name and a dot before the part, as in p.S.mtx; a directory holds plain
        // S.mtx.
        const std::string base = output.rfind("--output-prefix", 0) == 0 ? dir.file("p.") : dir.file("");
        expect_success(run_svd({"--format", "mm", "--digits", "5", "--bounds", "--quiet", output, "-"}, rectangular));
        EXPECT_EQ(matrix_market_entries(contents(base + "S.mtx")), as_column(json["singular_values"]));
        EXPECT_EQ(matrix_market_entries(contents(base + "U.mtx")), json_rows(json["U"]));
        EXPECT_EQ(matrix_market_entries(contents(base + "V.mtx")), json_rows(json["V"]));
        const std::string bounds = contents(base + "bounds.mtx");
        EXPECT_EQ(matrix_market_entries(bounds), as_column(json["error_bounds"]));
        EXPECT_NE(bounds.find("\n% residual: " + json["residual"].text + "\n"), std::string::npos) << bounds;
        // The program reads its files back (U, of equal singular values, the
        // power iteration would take seconds over; it is written as V is).
        for (const char* part : {"S", "V", "bounds"})
            EXPECT_EQ(run_svd({"--quiet", "--values-only", base + part + ".mtx"}).exit_status, 0) << part;
        // Removing the four expected files lets the next pass start from an empty directory, and
        // the check after it then fails on any further file that the run left behind.
        for (const char* part : {"S", "U", "V", "bounds"})
            std::filesystem::remove(base + part + ".mtx");
        EXPECT_TRUE(dir.names().empty());
    }
}

TEST(BatchFormatTest, CsvLoadsAsNumpyWouldPerFileAndInOneStream)
{
    const scratch_directory dir;
    const auto json = parsed_json(run_svd({"--format", "json", "--digits", "4", "-"}, rectangular).standard_output);
    expect_success(run_svd({"--format", "csv", "--digits", "4", "--quiet", "--output-prefix", dir.file("p"), "-"},
                           rectangular));
    // Without --bounds there is no fourth file.
    EXPECT_EQ(dir.names(), (std::vector<std::string>{"p.S.csv", "p.U.csv", "p.V.csv"}));
    EXPECT_EQ(loadtxt_rows(contents(dir.file("p.U.csv"))), json_rows(json["U"]));
    EXPECT_EQ(loadtxt_rows(contents(dir.file("p.V.csv"))), json_rows(json["V"]));
    // In csv the singular values are one row of two fields, where the MatrixMarket file has them
    // as a column.
    EXPECT_EQ(loadtxt_rows(contents(dir.file("p.S.csv"))).at(0).size(), 2u);

    // One stream, values only: the singular values are the one row loadtxt sees.
    const auto values = run_svd({"--format", "csv", "--digits", "4", "--values-only", "-"}, rectangular);
    const auto rows = loadtxt_rows(values.standard_output);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], split(json["singular_values"].items[0].text + "," + json["singular_values"].items[1].text, ','));
}

// The bounds of each format as printed: the error bounds, then residual,
// orthogonality_u and orthogonality_v.
std::vector<std::string> printed_bounds(const std::string& format, const std::string& out)
{
    // The lookups below work on whole lines. One that finds nothing records a failure and returns
    // an empty string, so the test goes on to its other checks.
    const std::vector<std::string> lines = lines_of(out);
    const auto after = [&](const std::string& line) {
        // Written as i + 1 < size, the loop stops before the last line, which has no successor,
        // and does not wrap around when there are no lines.
        for (std::size_t i = 0; i + 1 < lines.size(); ++i)
            if (lines[i] == line)
                return lines[i + 1];
        ADD_FAILURE() << "no line '" << line << "' in\n" << out;
        return std::string();
    };
    const auto value_of = [&](const std::string& prefix) {
        for (const std::string& line : lines)
            if (line.rfind(prefix, 0) == 0)
                return line.substr(prefix.size());
        ADD_FAILURE() << "no line '" << prefix << "...'";
        return std::string();
    };
    std::vector<std::string> bounds;
    if (format == "text") {
        bounds = split(after("error bounds = "), ' ');
        for (const char* name : {"residual = ", "orthogonality_u = ", "orthogonality_v = "})
            bounds.push_back(value_of(name));
    } else if (format == "csv") {
        bounds = split(after("# error_bounds"), ',');
        for (const std::string& x : split(after("# residual,orthogonality_u,orthogonality_v"), ','))
            bounds.push_back(x);
    } else {
        // The output may hold several arrays, while matrix_market_entries accepts just one, so the
        // block of the bounds is cut out first. It is found by its banner together with the
        // comment below it.
        const std::size_t start = out.find("%%MatrixMarket matrix array real general\n% error bounds\n");
        // The search starts two characters on, past the "%%" of the block's own banner. If no
        // other banner follows, end is npos, and as a length that takes the rest of the text.
        const std::size_t end = out.find("%%", start + 2);
        for (const auto& row : matrix_market_entries(out.substr(start, end == std::string::npos ? end : end - start)))
            bounds.push_back(row[0]);
        for (const char* name : {"% residual: ", "% orthogonality_u: ", "% orthogonality_v: "})
            bounds.push_back(value_of(name));
    }
    return bounds;
}

// Whether the decimal text is at least the exact one: read rounding down, a
// text above x still reads as x or more.
bool at_least(const std::string& text, const std::string& exact)
{
    mpfr_t t, x;
    // The argument list is variadic and ends at a null pointer, which has to be cast to mpfr_ptr
    // to be passed with the right type. mpfr_clears needs the same.
    mpfr_inits2(4096, t, x, static_cast<mpfr_ptr>(nullptr));
    const bool read = mpfr_set_str(t, text.c_str(), 10, MPFR_RNDD) == 0 &&
                      mpfr_set_str(x, exact.c_str(), 10, MPFR_RNDN) == 0;
    // A text that does not parse counts as below, so the comparison never uses a value that was
    // not read in full.
    const bool above = read && mpfr_greaterequal_p(t, x);
    mpfr_clears(t, x, static_cast<mpfr_ptr>(nullptr));
    return above;
}

TEST(BatchFormatTest, BoundsPrintedShortAreNeverBelowTheComputedOnes)
{
    const scratch_directory dir;
    const std::string file = dir.write("a.txt", exact_matrix_file(random_matrix(5, 41)));
    // The reference is printed with --digits max, and its texts are the values that the short ones
    // must not fall below.
    const json_value exact = parsed_json(run_svd({"--format", "json", "--digits", "max", file}).standard_output);
    std::vector<std::string> full;
    for (const json_value& b : exact["error_bounds"].items)
        full.push_back(b.text);
    // The order has to be that of printed_bounds, since the two lists are compared by index: five
    // error bounds for the matrix of order 5, then these three, eight in all.
    for (const char* name : {"residual", "orthogonality_u", "orthogonality_v"})
        full.push_back(exact[name].text);
    for (const std::string format : {"text", "csv", "json", "mm"})
        for (const char* digits : {"1", "2", "17"}) {
            // One digit is the hardest case: a bound of 1.2e-1200 has to appear as 2e-1200,
            // because 1e-1200, the nearest, would claim more than was computed.
            const auto r = run_svd({"--format", format, "--digits", digits, "--bounds", "--values-only", file});
            expect_success(r);
            std::vector<std::string> printed;
            if (format == "json") {
                const json_value json = parsed_json(r.standard_output);
                for (const json_value& b : json["error_bounds"].items)
                    printed.push_back(b.text);
                for (const char* name : {"residual", "orthogonality_u", "orthogonality_v"})
                    printed.push_back(json[name].text);
            } else {
                printed = printed_bounds(format, r.standard_output);
            }
            // This has to stop the test, as the loop below indexes printed by the length of full.
            ASSERT_EQ(printed.size(), full.size()) << format;
            for (std::size_t i = 0; i < full.size(); ++i)
                EXPECT_TRUE(at_least(printed[i], full[i]))
                    << format << " at " << digits << " digits: " << printed[i] << " below " << full[i].substr(0, 30);
        }
}

TEST(BatchFormatTest, TextShowsSmallAndHugeValuesInSignificantDigits)
{
    // Each matrix is a single entry, whose singular value is its absolute value; hence -1e300
    // loses its sign. 1e-4000 is far below the smallest double, so a conversion to double on the
    // way would print zero.
    const struct {
        const char* entry;
        std::vector<std::string> digits;
        const char* value;
    } cases[] = {
        {"1e-4000", {}, "1.000000e-4000"},
        {"-1e300", {}, "1.000000e+300"},
        {"0.000004", {}, "4.000000e-06"},
        {"123456789", {"--digits", "3"}, "1.23e+08"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"--values-only", "--quiet"};
        arguments.insert(arguments.end(), c.digits.begin(), c.digits.end());
        arguments.push_back("-");
        const auto r = run_svd(arguments, std::string(c.entry) + "\n");
        expect_success(r);
        EXPECT_NE(r.standard_output.find(std::string("\nsingular values = \n") + c.value + " \n"), std::string::npos)
            << c.entry << ":\n" << r.standard_output;
    }
}

TEST(BatchFormatTest, EveryFormatRecordsTheRun)
{
    const std::string build = build_of_the_program();
    const struct {
        const char* format;
        const char* mark;
    } cases[] = {{"text", "# "}, {"csv", "# "}, {"mm", "% "}};
    for (const auto& c : cases) {
        // The clock draws the seed: the record must say which.
        const auto r = run_svd({"--random", "2", "--format", c.format, "--values-only"});
        expect_success(r);
        const std::string& out = r.standard_output;
        const std::string m = c.mark;
        // The seed may be on the very first line, with no newline before it, so the check accepts
        // either place.
        const std::size_t seed = out.find("\n" + m + "seed: ");
        EXPECT_TRUE(seed != std::string::npos || out.rfind(m + "seed: ", 0) == 0) << out;
        // The newline added in the search below pins the end of each line: "precision_bits: 40960"
        // would not pass for 4096.
        for (const std::string& line : {m + "method: refinement", m + "precision_bits: 4096", m + "version: 0.1",
                                        m + "build: " + build})
            EXPECT_NE(out.find(line + "\n"), std::string::npos) << c.format << ": " << line;
        EXPECT_EQ(out.find("fallback"), std::string::npos) << out;
        // The method that gave the result, and why where it is not the one asked for.
        test_support::program_options capped;
        capped.arguments = {"--random", "2", "--format", c.format, "--values-only", "--quiet"};
        // With this variable at 0 the result comes from the power method although the refinement
        // was the default, and the record must give both the method and the reason.
        capped.environment.emplace_back("SVD_REFINEMENT_STEP_CAP", "0");
        const std::string fell_back = test_support::run_program(SVD_PROGRAM, "", capped).standard_output;
        EXPECT_NE(fell_back.find(m + "method: power\n" + m + "fallback: the refinement did not converge\n"),
                  std::string::npos)
            << fell_back;
        const std::string power =
            run_svd({"--random", "2", "--format", c.format, "--values-only", "--method", "power"}).standard_output;
        // precision_bits directly after the method leaves no room for a fallback line: a method
        // that was asked for is not a fallback.
        EXPECT_NE(power.find(m + "method: power\n" + m + "precision_bits"), std::string::npos) << power;
    }
    const json_value json = parsed_json(run_svd({"--random", "2", "--format", "json", "--values-only"}).standard_output);
    EXPECT_TRUE(json.has("seed"));
    EXPECT_EQ(json["method"].text, "refinement");
    EXPECT_EQ(json["version"].text, "0.1");
    EXPECT_EQ(json["build"].text, build);
    // If the program and the helper both gave "?", all the comparisons of the build above would
    // hold without showing anything.
    EXPECT_NE(build, "?");
}

} // namespace
