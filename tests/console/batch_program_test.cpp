// Batch mode through the program: arguments, standard input, the output
// formats read back bit for bit against the library's own result, the output
// file written whole, and the plot.
#include "batch_testing.hpp"

#include "bit_identity.hpp"
#include "decomposition.hpp"
#include "forced_product_path.hpp"
#include "test_matrices.hpp"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace batch_testing;

// The library's decomposition of a, as the program computes it: by default
// the refinement; with --method power the power method, whose start vectors a
// program that reads a file draws from the generator's default state, seed 1.
struct library_result {
    hp_matrix s, u, v;
    svd_quality quality;
    // Takes the diagonal of s, one entry per row, as the JSON lists the singular values. So s
    // needs at least as many columns as rows; the matrices decomposed in these tests are square.
    hp_vector values() const
    {
        hp_vector d;
        for (std::size_t k = 0; k < s.size(); ++k)
            d.push_back(s[k][k]);
        return d;
    }
};

library_result decomposed(const hp_matrix& a, const svd_options& options = {})
{
    library_result r;
    compute_svd(a, r.s, r.u, r.v, r.quality, [](const svd_progress&) {}, options);
    return r;
}

library_result refined(const hp_matrix& a)
{
    svd_options options;
    options.method = svd_method::refinement;
    return decomposed(a, options);
}

// The power method's decomposition of the program's --random n --seed seed
// --method power: its start vectors continue the sequence that drew the matrix.
library_result decomposed_random(unsigned seed, std::uint64_t n)
{
    svd_options options;
    options.start_vectors = draws_after_matrix(seed, n, n);
    return decomposed(drawn_matrix(seed, n, n), options);
}

// The record that every format begins with, in its comment mark; fallback
// the line of a refinement that gave way to the power method.
std::string record_of_run(const std::string& mark, const std::string& method = "refinement",
                          const std::string& fallback = "")
{
    return mark + " method: " + method + "\n" + (fallback.empty() ? "" : mark + " fallback: " + fallback + "\n") +
           mark + " precision_bits: 4096\n" + mark + " version: 0.1\n" + mark + " build: " + build_of_the_program() +
           "\n";
}

// Standard error must be empty, so the runs checked here have to end before progress is reported,
// which takes more than a second. ASSERT_TRUE leaves only this helper: the calling test goes on
// after a failure.
void expect_success(const test_support::program_result& r)
{
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exit_status, 0) << r.standard_error;
    EXPECT_EQ(r.standard_error, "");
}

TEST(BatchProgramTest, HelpAndVersionGoToStandardOutput)
{
    const auto help = run_svd({"--help"});
    expect_success(help);
    EXPECT_NE(help.standard_output.find("Usage: svd [OPTIONS] [FILE]\n"), std::string::npos);
    for (const char* option : {"--random", "--seed", "--digits", "--format", "--output", "--values-only",
                               "--bounds", "--plot", "--threads", "--method", "--quiet", "--version"})
        EXPECT_NE(help.standard_output.find(option), std::string::npos) << option;
    EXPECT_NE(help.standard_output.find("  --method M         refinement (default): "), std::string::npos);
    const auto version = run_svd({"--version"});
    expect_success(version);
    EXPECT_EQ(version.standard_output.rfind("svd 0.1\nbuild: " + build_of_the_program() + "\nproduct path: ", 0), 0u)
        << version.standard_output;
    EXPECT_NE(version.standard_output.find("\ncompiler: "), std::string::npos);
    // The path in use, as the numbers layer reports it: a forced one is named.
    test_support::program_options forced;
    forced.arguments = {"--version"};
    forced.environment.emplace_back("SVD_PRODUCT_PATH", "mpfr");
    EXPECT_NE(test_support::run_program(SVD_PROGRAM, "", forced).standard_output.find("\nproduct path: mpfr\n"),
              std::string::npos);
}

// A^T A = [[5, 4], [4, 5]]: singular values 3 and 1, both columns of V with
// a positive last component, printed to the digits requested, by either method.
TEST(BatchProgramTest, WritesEachFormatOfAMatrixFromStandardInput)
{
    const std::string a = "2 1\n1 2\n";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string output;
    } cases[] = {
        {"text, the dialogue's layout in seven significant digits", {"-"},
         record_of_run("#") +
             "\nS = \n3.000000e+00 0.000000e+00 \n0.000000e+00 1.000000e+00 \n\n"
             "\nU = \n7.071068e-01 -7.071068e-01 \n7.071068e-01 7.071068e-01 \n\n"
             "\nV = \n7.071068e-01 -7.071068e-01 \n7.071068e-01 7.071068e-01 \n\n"},
        {"text, values only, three digits", {"--values-only", "--digits", "3", "-"},
         record_of_run("#") + "\nsingular values = \n3.00e+00 1.00e+00 \n\n"},
        {"text, the power method", {"--method", "power", "-"},
         record_of_run("#", "power") +
             "\nS = \n3.000000e+00 0.000000e+00 \n0.000000e+00 1.000000e+00 \n\n"
             "\nU = \n7.071068e-01 -7.071068e-01 \n7.071068e-01 7.071068e-01 \n\n"
             "\nV = \n7.071068e-01 -7.071068e-01 \n7.071068e-01 7.071068e-01 \n\n"},
        {"csv, the block names as comments", {"--format", "csv", "--digits", "2", "-"},
         record_of_run("#") + "# singular_values\n3.0e+00,1.0e+00\n# U\n7.1e-01,-7.1e-01\n7.1e-01,7.1e-01\n"
                              "# V\n7.1e-01,-7.1e-01\n7.1e-01,7.1e-01\n"},
        {"MatrixMarket, values only", {"--format", "mm", "--values-only", "--digits", "4", "-"},
         "%%MatrixMarket matrix array real general\n% singular values\n" + record_of_run("%") +
             "2 1\n3.000e+00\n1.000e+00\n"},
        {"MatrixMarket, the factors column after column", {"--format", "mm", "--digits", "1", "-"},
         "%%MatrixMarket matrix array real general\n% singular values\n" + record_of_run("%") +
             "2 1\n3e+00\n1e+00\n"
             "%%MatrixMarket matrix array real general\n% U\n2 2\n7e-01\n7e-01\n-7e-01\n7e-01\n"
             "%%MatrixMarket matrix array real general\n% V\n2 2\n7e-01\n7e-01\n-7e-01\n7e-01\n"},
        {"options after FILE, -- ending them", {"--digits", "2", "--values-only", "--", "-"},
         record_of_run("#") + "\nsingular values = \n3.0e+00 1.0e+00 \n\n"},
    };
    for (const auto& c : cases) {
        const auto r = run_svd(c.arguments, a);
        expect_success(r);
        EXPECT_EQ(r.standard_output, c.output) << c.name;
    }
}

TEST(BatchProgramTest, JsonReadsBackAsTheLibrarysResultBitForBit)
{
    // Full-width entries written exactly, so that input and output both carry
    // every bit.
    const hp_matrix a = random_matrix(4, 31);
    const scratch_directory dir;
    const std::string file = dir.write("a.txt", exact_matrix_file(a));
    const library_result expected = refined(a);

    const auto r = run_svd({"--format", "json", "--threads", "3", file});
    expect_success(r);
    const json_value json = parsed_json(r.standard_output);
    EXPECT_EQ(json["m"].text, "4");
    EXPECT_EQ(json["n"].text, "4");
    EXPECT_EQ(json["precision_bits"].text, "4096");
    EXPECT_EQ(json["threads"].text, "3");
    EXPECT_EQ(json["seconds"].kind, json_value::number);
    EXPECT_FALSE(json.has("seed"));
    EXPECT_EQ(json["method"].text, "refinement");
    EXPECT_FALSE(json.has("fallback"));
    EXPECT_TRUE(values_read_back_as(json["singular_values"], expected.values()));
    EXPECT_TRUE(rows_read_back_as(json["U"], expected.u));
    EXPECT_TRUE(rows_read_back_as(json["V"], expected.v));
    EXPECT_TRUE(values_read_back_as(json["error_bounds"], expected.quality.error_bounds));
    EXPECT_TRUE(reads_back_as(json["residual"].text, expected.quality.residual));
    EXPECT_TRUE(reads_back_as(json["orthogonality_u"].text, expected.quality.orthogonality_u));
    EXPECT_TRUE(reads_back_as(json["orthogonality_v"].text, expected.quality.orthogonality_v));

    // One thread gives the same bits.
    const auto single = run_svd({"--format", "json", "--threads", "1", file});
    const json_value one = parsed_json(single.standard_output);
    EXPECT_EQ(one["threads"].text, "1");
    EXPECT_TRUE(values_read_back_as(one["singular_values"], expected.values()));
    EXPECT_TRUE(rows_read_back_as(one["V"], expected.v));
}

TEST(BatchProgramTest, RandomDrawsTheDialoguesMatrixFromTheSeed)
{
    const library_result expected = refined(drawn_matrix(7, 3, 3));
    const auto r = run_svd({"--random", "3", "--seed", "7", "--format", "json", "--values-only"});
    expect_success(r);
    const json_value json = parsed_json(r.standard_output);
    EXPECT_EQ(json["seed"].text, "7");
    EXPECT_FALSE(json.has("U"));
    EXPECT_FALSE(json.has("V"));
    EXPECT_TRUE(values_read_back_as(json["singular_values"], expected.values()));

    // Without --seed the clock seeds it, and the JSON says which seed.
    const json_value clocked = parsed_json(run_svd({"--random", "2", "--format", "json"}).standard_output);
    const unsigned seed = static_cast<unsigned>(std::stoul(clocked["seed"].text));
    EXPECT_TRUE(values_read_back_as(clocked["singular_values"], refined(drawn_matrix(seed, 2, 2)).values()));
}

// At order 12 the last bits of the power method's singular values show which
// start vectors its power iterations had: --random hands them the sequence
// that drew A, not a fresh one.
TEST(BatchProgramTest, RandomStartVectorsContinueTheMatrixDraws)
{
    const library_result continued = decomposed_random(7, 12);
    const library_result fresh = decomposed(drawn_matrix(7, 12, 12));
    ASSERT_FALSE(same_bits(continued.values(), fresh.values())) << "the order must show the start vectors";
    const auto r = run_svd(
        {"--random", "12", "--seed", "7", "--method", "power", "--format", "json", "--values-only", "--quiet"});
    expect_success(r);
    EXPECT_TRUE(values_read_back_as(parsed_json(r.standard_output)["singular_values"], continued.values()));
}

// SVD_PRODUCT_PATH chooses how the products are formed, never their bits,
// for either method. A name that is no path is said once on standard error,
// however many products ask for the path, and ignored; the power method's
// products all ask for it.
TEST(BatchProgramTest, ProductPathFromTheEnvironmentKeepsTheOutput)
{
    for (const std::string method : {"power", "refinement"}) {
        test_support::program_options options;
        options.arguments = {"--random", "12", "--seed", "5", "--method", method, "--values-only"};
        const auto chosen = test_support::run_program(SVD_PROGRAM, "", options);
        expect_success(chosen);
        std::vector<std::pair<std::string, std::string>> cases;
        if (method == "power")
            cases = {{"avx512", "svd: SVD_PRODUCT_PATH=avx512 is not a product path (ifma, mulx, mpfr) and is ignored\n"},
                     {"", "svd: SVD_PRODUCT_PATH= is not a product path (ifma, mulx, mpfr) and is ignored\n"}};
        for (const auto path : every_product_path())
            cases.emplace_back(product_path_name(path), "");
        for (const auto& [value, error] : cases) {
            test_support::program_options forced = options;
            forced.environment.emplace_back("SVD_PRODUCT_PATH", value);
            const auto r = test_support::run_program(SVD_PROGRAM, "", forced);
            ASSERT_TRUE(r.exited) << method << " " << value;
            EXPECT_EQ(r.exit_status, 0) << method << " " << value;
            EXPECT_EQ(r.standard_error, error) << method << " " << value;
            EXPECT_EQ(r.standard_output, chosen.standard_output) << method << " " << value;
        }
    }
}

// A refinement that cannot converge (SVD_REFINEMENT_STEP_CAP=0 leaves it no
// step) gives the power method's result: the record and the JSON name the
// power method and the reason, and standard error says so on one line, with
// --quiet too. A cap that is no count of at most 12 is ignored.
TEST(BatchProgramTest, FallbackIsRecordedAndSaidOnStandardError)
{
    const std::string a = "2 1\n1 2\n";
    const std::string reason = "the refinement did not converge";
    const auto run_with_cap = [&](const std::string& cap, std::vector<std::string> arguments) {
        test_support::program_options options;
        options.arguments = std::move(arguments);
        options.environment.emplace_back("SVD_REFINEMENT_STEP_CAP", cap);
        return test_support::run_program(SVD_PROGRAM, a, options);
    };
    const auto text = run_with_cap("0", {"--values-only", "--quiet", "-"});
    ASSERT_TRUE(text.exited);
    EXPECT_EQ(text.exit_status, 0);
    EXPECT_EQ(text.standard_output,
              record_of_run("#", "power", reason) + "\nsingular values = \n3.000000e+00 1.000000e+00 \n\n");
    EXPECT_EQ(text.standard_error, "svd: fell back to the power method: " + reason + "\n");

    const auto json = run_with_cap("0", {"--format", "json", "--digits", "max", "-"});
    EXPECT_EQ(json.exit_status, 0);
    const json_value fell_back = parsed_json(json.standard_output);
    EXPECT_EQ(fell_back["method"].text, "power");
    EXPECT_EQ(fell_back["fallback"].text, reason);
    const library_result power = decomposed(matrix_of({{2, 1}, {1, 2}}));
    EXPECT_TRUE(values_read_back_as(fell_back["singular_values"], power.values()));
    EXPECT_TRUE(rows_read_back_as(fell_back["V"], power.v));

    for (const char* ignored : {"13", "x", "-1", ""}) {
        const auto r = run_with_cap(ignored, {"--format", "json", "--values-only", "-"});
        EXPECT_EQ(r.standard_error, "") << ignored;
        const json_value json = parsed_json(r.standard_output);
        EXPECT_EQ(json["method"].text, "refinement") << ignored;
        EXPECT_FALSE(json.has("fallback")) << ignored;
    }
}

TEST(BatchProgramTest, MaxDigitsReadTheInputBackExactly)
{
    // A 1 x 1 matrix (a): its singular value is |a| and the text of it at
    // --digits max reads back as the entry itself.
    const hp_float a = random_vector(1, 5)[0];
    const scratch_directory dir;
    const std::string file = dir.write("a.txt", exact_matrix_file({{a}}));
    const auto r = run_svd({"--digits", "max", "--format", "csv", "--values-only", file});
    expect_success(r);
    const std::string& out = r.standard_output;
    const std::size_t line = out.find("# singular_values\n") + std::string("# singular_values\n").size();
    EXPECT_TRUE(reads_back_as(out.substr(line, out.size() - line - 1), abs(a)));
}

TEST(BatchProgramTest, OutputFileIsWrittenWholeOrLeftAlone)
{
    const scratch_directory dir;
    const std::string out = dir.file("result.json");
    const auto written = run_svd({"--format", "json", "--output", out, "-"}, "1 2\n3 4\n");
    expect_success(written);
    EXPECT_EQ(written.standard_output, "");
    const std::string first = contents(out);
    EXPECT_NO_THROW(parsed_json(first));
    EXPECT_EQ(dir.names(), std::vector<std::string>{"result.json"}) << "a temporary file was left";

    // Refused input: the earlier file stays as it was.
    const auto refused = run_svd({"--format", "json", "--output", out, "-"}, "1 2\n3\n");
    EXPECT_EQ(refused.exit_status, 65);
    // Comparing the whole content catches a file emptied at the start of the refused run as well
    // as one partly overwritten.
    EXPECT_EQ(contents(out), first);
    EXPECT_EQ(dir.names(), std::vector<std::string>{"result.json"});
}

TEST(BatchProgramTest, PlotHasOneMarkPerSingularValue)
{
    const scratch_directory dir;
    const std::string plot = dir.file("values.svg");
    // The singular values are 3 and 3 plus or minus the square root of 2, about 4.41, 3 and 1.59:
    // three distinct ones.
    const auto r = run_svd({"--plot", plot, "--values-only", "--", "-"}, "3 1 0\n1 3 1\n0 1 3\n");
    expect_success(r);
    tinyxml2::XMLDocument svg;
    // The loop below dereferences the root element, which a document that failed to load may lack,
    // so the test must stop here.
    ASSERT_EQ(svg.LoadFile(plot.c_str()), tinyxml2::XML_SUCCESS) << svg.ErrorStr();
    int marks = 0;
    // Visits the direct children of the groups right under the root, nothing deeper. rfind(..., 0)
    // == 0 tests how the class begins; a missing class attribute is null, from which no
    // std::string may be built, so it is read as empty and not counted.
    for (const tinyxml2::XMLElement* g = svg.RootElement()->FirstChildElement("g"); g != nullptr;
         g = g->NextSiblingElement("g"))
        for (const tinyxml2::XMLElement* e = g->FirstChildElement(); e != nullptr; e = e->NextSiblingElement())
            if (std::string(e->Attribute("class") ? e->Attribute("class") : "").rfind("value", 0) == 0)
                ++marks;
    EXPECT_EQ(marks, 3);
}

} // namespace
