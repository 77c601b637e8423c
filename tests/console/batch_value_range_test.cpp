// Through the program: singular values the power method cannot tell from 0,
// marked in every format and told once on standard error, and given by the
// refinement, the default; matrices whose largest singular value lies beyond
// the range of the numbers, refused; and --values-only, whose values are
// those of the full run bit for bit.
#include "batch_testing.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace batch_testing;

// Chosen just below the limit of the power method: 2^-2000 is about 8.7e-603, and with sigma_1 = 1
// the value 1e-603 falls under it.
const std::string tiny_diagonal = "1 0\n0 1e-603\n";
// The whole of standard error, with the count 1, so it fits matrices with a single unresolved
// value.
const std::string warning =
    "svd: 1 singular value is below what the power method resolves (2^-2000 sigma_1) or below the range of "
    "4096-bit numbers: printed as 0 and marked unresolved\n";

// Turns a JSON list into the texts of its items, which compare directly with a vector of strings.
// Positions count from 0, so "1" is the second singular value.
std::vector<std::string> positions(const json_value& list)
{
    std::vector<std::string> texts;
    for (const json_value& item : list.items)
        texts.push_back(item.text);
    return texts;
}

TEST(BatchValueRangeTest, JsonListsTheUnresolvedValuesAndStandardErrorSaysSoOnce)
{
    // 699 zeros and a 1 make 1 + 1e-700. The matrix [1 1; 1 near_one] then has the determinant
    // 1e-700 and sigma_1 close to 2, so its other singular value is about 5e-701, far below
    // 2^-2000 sigma_1.
    const std::string near_one = "1." + std::string(699, '0') + "1";
    // Three rows have a small value that is not 0 and expect the mark; three have a true 0 and
    // expect none. Both kinds are needed, since a program that marked every 0 would pass the first
    // three.
    const struct {
        const char* name;
        std::string matrix;
        std::vector<std::string> unresolved;
    } cases[] = {
        {"diagonal 1e-603", tiny_diagonal, {"1"}},
        {"1 + 1e-700", "1 1\n1 " + near_one + "\n", {"1"}},
        {"1e2500 beside 1e-2500", "1e2500 0\n0 1e-2500\n", {"1"}},
        {"rank one", "1 2\n2 4\n", {}},
        {"zero column", "1 0\n2 0\n", {}},
        {"zero matrix", "0 0\n0 0\n", {}},
    };
    for (const auto& c : cases) {
        const auto r = run_svd({"--method", "power", "--format", "json", "--quiet", "-"}, c.matrix);
        ASSERT_TRUE(r.exited) << c.name;
        EXPECT_EQ(r.exit_status, 0) << c.name;
        const json_value json = parsed_json(r.standard_output);
        EXPECT_EQ(positions(json["unresolved"]), c.unresolved) << c.name;
        // A warning of the result, not progress: --quiet keeps it.
        EXPECT_EQ(r.standard_error, c.unresolved.empty() ? "" : warning) << c.name;
        // The row with 1e2500 would show an overflow here if a square or a product left the range
        // unnoticed.
        for (const json_value& value : json["singular_values"].items)
            EXPECT_EQ(value.text.find("inf"), std::string::npos) << c.name;
    }
}

// What A determines, the refinement gives: the small value of a diagonal or
// of a nearly singular matrix, to every digit printed, with nothing to warn of.
TEST(BatchValueRangeTest, RefinementGivesTheValuesThePowerMethodCannotResolve)
{
    const std::string near_one = "1." + std::string(699, '0') + "1";
    const struct {
        const char* name;
        std::string matrix;
        // Five significant digits, as --digits 5 prints them.
        const char* smallest;
    } cases[] = {
        {"diagonal 1e-603", tiny_diagonal, "1.0000e-603"},
        {"1 + 1e-700: determinant over sigma_1", "1 1\n1 " + near_one + "\n", "5.0000e-701"},
    };
    for (const auto& c : cases) {
        // Neither --method nor --quiet is given: the refinement must be chosen by default, and
        // standard error must be empty although nothing silences it.
        const auto r = run_svd({"--format", "json", "--digits", "5", "-"}, c.matrix);
        EXPECT_EQ(r.exit_status, 0) << c.name;
        EXPECT_EQ(r.standard_error, "") << c.name;
        const json_value json = parsed_json(r.standard_output);
        EXPECT_EQ(json["method"].text, "refinement") << c.name;
        // at() throws when the list is too short, where operator[] would read past its end.
        EXPECT_EQ(json["singular_values"].items.at(1).text, c.smallest) << c.name;
        EXPECT_TRUE(json["unresolved"].items.empty()) << c.name;
    }
}

// What the exact scaling by a power of two puts below the range is lost to
// the refinement too: such a 0 is marked, unless A v = 0 shows it a zero of A.
// The refinement scales in MPFR's exponent range, so a value far below the
// largest entry is kept with its digits, not lost as an unresolved 0; a true
// zero stays an unflagged 0.
TEST(BatchValueRangeTest, RefinementKeepsTheValuesFarBelowTheLargestEntry)
{
    // In the first row the values differ by a factor of 1e-5000, less than the smallest magnitude
    // of the numbers, 2^-16382 or about 3.4e-4932. Dividing by the largest value within that range
    // would therefore lose the small one.
    const struct {
        const char* name;
        std::string matrix;
        // A std::string, because it is joined to a literal below. It holds the last value, the
        // smallest.
        std::string smallest;
    } cases[] = {
        {"1e2500 beside 1e-2500", "1e2500 0\n0 1e-2500\n", "1.00e-2500"},
        {"1e4000, 1e-4000 and a true zero", "1e4000 0 0\n0 1e-4000 0\n0 0 0\n", "0.00e+00"},
        {"1e-4000 beside 1e4000 in a column, a zero column", "1e4000 0\n1e-4000 0\n", "0.00e+00"},
    };
    for (const auto& c : cases) {
        const auto r = run_svd({"--format", "json", "--quiet", "-"}, c.matrix);
        EXPECT_EQ(r.exit_status, 0) << c.name;
        const json_value json = parsed_json(r.standard_output);
        EXPECT_EQ(json["method"].text, "refinement") << c.name;
        EXPECT_EQ(positions(json["unresolved"]), std::vector<std::string>{}) << c.name;
        EXPECT_EQ(r.standard_error, "") << c.name;
        // A second run, in text form. The blank and the two line ends after the number show that
        // it is the last of its line and carries no question mark.
        const auto text = run_svd({"--values-only", "--digits", "3", "--quiet", "-"}, c.matrix);
        EXPECT_NE(text.standard_output.find(" " + c.smallest + " \n\n"), std::string::npos)
            << c.name << "\n" << text.standard_output;
    }
    // The loop checks the last value of each matrix, which for this row is the true 0. The middle
    // value, 1e-4000, needs the whole line. The index must follow the row if the table is
    // reordered.
    const auto middle = run_svd({"--values-only", "--digits", "3", "--quiet", "-"}, cases[1].matrix);
    EXPECT_NE(middle.standard_output.find("\nsingular values = \n1.00e+4000 1.00e-4000 0.00e+00 \n"), std::string::npos)
        << middle.standard_output;
}

// The mark differs by format. Text puts a question mark after the number and explains it; CSV and
// MatrixMarket leave the number bare and name its position in a comment line, so that a reader of
// numbers is not disturbed.
TEST(BatchValueRangeTest, TextAndCsvMarkTheValueAndKeepItParseable)
{
    const auto text = run_svd({"--method", "power", "--digits", "3", "-"}, tiny_diagonal);
    EXPECT_EQ(text.exit_status, 0);
    // In the matrix S the mark stands on the diagonal entry alone; the zeros beside the diagonal
    // are exact and stay plain.
    EXPECT_NE(text.standard_output.find("\nS = \n1.00e+00 0.00e+00 \n0.00e+00 0.00e+00? \n\n? unresolved: printed as "
                                        "0, but not shown to be 0: below what the power method resolves "
                                        "(2^-2000 sigma_1) or below the range of 4096-bit numbers\n\nU = \n"),
              std::string::npos)
        << text.standard_output;

    const auto values = run_svd({"--method", "power", "--values-only", "--digits", "3", "--quiet", "-"}, tiny_diagonal);
    EXPECT_NE(values.standard_output.find("\nsingular values = \n1.00e+00 0.00e+00? \n\n? unresolved: "),
              std::string::npos)
        << values.standard_output;

    const auto csv = run_svd({"--method", "power", "--format", "csv", "--digits", "3", "--quiet", "-"}, tiny_diagonal);
    EXPECT_NE(csv.standard_output.find("# singular_values\n1.00e+00,0.00e+00\n# unresolved: 1\n"), std::string::npos)
        << csv.standard_output;

    // In this format the comment comes before the size line "2 1", while the CSV comment above
    // follows the values.
    const auto mm = run_svd({"--method", "power", "--format", "mm", "--digits", "3", "--quiet", "-"}, tiny_diagonal);
    EXPECT_NE(mm.standard_output.find("% unresolved: 1\n2 1\n1.00e+00\n0.00e+00\n"), std::string::npos)
        << mm.standard_output;

    // A true zero has neither mark nor line.
    const auto zero = run_svd({"--method", "power", "--format", "csv", "--quiet", "-"}, "1 0\n2 0\n");
    EXPECT_EQ(zero.standard_output.find("unresolved"), std::string::npos);
    // Searches the whole output, so that neither the mark nor its explanation may appear for a
    // matrix of rank one.
    EXPECT_EQ(run_svd({"--method", "power", "--quiet", "-"}, "1 2\n2 4\n").standard_output.find('?'),
              std::string::npos);
}

TEST(BatchValueRangeTest, PlotMarksTheUnresolvedValue)
{
    // The plot goes to standard output by "--plot -", and --output sends the results to /dev/null;
    // otherwise the two would mix in one stream. The last "-" is the matrix.
    const auto r = run_svd(
        {"--method", "power", "--values-only", "--quiet", "--plot", "-", "--output", "/dev/null", "-"}, tiny_diagonal);
    EXPECT_EQ(r.exit_status, 0) << r.standard_error;
    EXPECT_NE(r.standard_output.find("class=\"value unresolved\""), std::string::npos);
    EXPECT_NE(r.standard_output.find("? on the bottom edge"), std::string::npos);
}

// Each entry fits, as 2^16384 is about 1.19e4932, but a 2 x 2 matrix filled with 1e4932 has the
// largest singular value 2e4932, which does not. The refusal thus comes from the result and not
// from reading the data.
TEST(BatchValueRangeTest, LargestValueBeyondTheRangeIsRefusedWithoutOutput)
{
    scratch_directory folder;
    const std::string output = folder.file("result.json");
    const auto r = run_svd({"--format", "json", "--quiet", "--output", output, "-"},
                           "1e4932 1e4932\n1e4932 1e4932\n");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 65);
    EXPECT_EQ(r.standard_error, "svd: <stdin>: the largest singular value lies beyond the range of 4096-bit "
                                "numbers, 2^-16382 to 2^16384 in magnitude; scale the matrix down\n");
    EXPECT_EQ(r.standard_output, "");
    // The output file must not even be created, or an empty one could be taken for a result.
    EXPECT_TRUE(folder.names().empty());
}

TEST(BatchValueRangeTest, EntriesAtTheEdgesOfTheRangeGiveFiniteResults)
{
    // The singular value is twice the magnitude of the entry, 2e4931, and still below 1.19e4932.
    // The row with a negative entry expects the same positive value. The second singular value is
    // a true 0, hence the empty list of unresolved ones.
    const struct {
        std::string entry;
        const char* largest;
    } cases[] = {{"1e4931", "2.0000e+4931"}, {"-1e4931", "2.0000e+4931"}, {"1e-4931", "2.0000e-4931"}};
    for (const auto& c : cases) {
        const std::string row = c.entry + " " + c.entry + "\n";
        const auto r = run_svd({"--format", "json", "--digits", "5", "--quiet", "-"}, row + row);
        EXPECT_EQ(r.exit_status, 0) << c.entry << ": " << r.standard_error;
        // Searching the whole output covers the vectors and bounds as well as the values.
        EXPECT_EQ(r.standard_output.find("inf"), std::string::npos) << r.standard_output;
        EXPECT_EQ(r.standard_output.find("nan"), std::string::npos) << r.standard_output;
        const json_value json = parsed_json(r.standard_output);
        EXPECT_EQ(json["singular_values"].items[0].text, c.largest);
        EXPECT_TRUE(json["unresolved"].items.empty());
    }
}

// The values alone skip U and the bounds; with --bounds (or JSON) the full
// run is made. Either way, by either method, every bit of every value stays.
TEST(BatchValueRangeTest, ValuesOnlyGivesTheValuesOfTheFullRunBitForBit)
{
    for (const std::string method : {"power", "refinement"}) {
        // With fewer digits two different values could print alike, so equal text would not mean
        // equal bits.
        const std::vector<std::string> common{"--method", method, "--digits", "max", "--quiet"};
        // The first matrix has a value the power method leaves unresolved, the second is not
        // square.
        for (const std::string& input : {std::string("2 0 0\n0 1 0\n0 0 1e-603\n"), std::string("1 2 3\n4 5 7\n")}) {
            std::vector<std::string> arguments = common;
            arguments.insert(arguments.end(), {"--format", "json", "-"});
            const json_value reference = parsed_json(run_svd(arguments, input).standard_output);
            // Joins the values of the full JSON run as a CSV line, to be searched for in the
            // output of the other runs.
            std::string row;
            for (std::size_t k = 0; k < reference["singular_values"].items.size(); ++k)
                row += (k == 0 ? "" : ",") + reference["singular_values"].items[k].text;
            // Without an option the values are computed alone; --bounds asks for the full run and
            // must change no digit of them.
            for (const std::vector<std::string>& extra :
                 {std::vector<std::string>{}, std::vector<std::string>{"--bounds"}}) {
                // Starts afresh from the common options; the list still holds those of the run
                // before.
                arguments = common;
                arguments.insert(arguments.end(), {"--values-only", "--format", "csv"});
                arguments.insert(arguments.end(), extra.begin(), extra.end());
                arguments.push_back("-");
                const auto r = run_svd(arguments, input);
                EXPECT_EQ(r.exit_status, 0) << r.standard_error;
                EXPECT_NE(r.standard_output.find("# singular_values\n" + row + "\n"), std::string::npos)
                    << method << ":\n" << r.standard_output;
                EXPECT_EQ(r.standard_output.find("# U"), std::string::npos);
            }
        }
        // The fixed seed gives both runs the same random matrix of order 8.
        std::vector<std::string> random = common;
        random.insert(random.end(), {"--random", "8", "--seed", "4", "--format", "csv"});
        const auto random_full = run_svd(random);
        random.push_back("--values-only");
        const auto random_values = run_svd(random);
        const std::string& whole = random_full.standard_output;
        const std::size_t end = whole.find("# U");
        // Without this check substr would take the whole output when "# U" is missing, and the
        // comparison would have lost its meaning.
        ASSERT_NE(end, std::string::npos);
        // The output with --values-only must equal the full one up to the heading of U, with the
        // lines before the values included.
        EXPECT_EQ(random_values.standard_output, whole.substr(0, end)) << method;
    }
}

} // namespace
