// The input forms beyond plain rows, through the program: each must give the
// very output of a plain file that holds the same matrix exactly, so that a
// number read with any error, or a cell filled from the wrong place, shows.
#include "batch_testing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace batch_testing;

// The rows of values in hexadecimal, "%a": each double exactly.
std::string hexadecimal_rows(const std::vector<double>& values, std::size_t cols)
{
    std::string text;
    for (std::size_t k = 0; k < values.size(); ++k) {
        char number[40];
        std::snprintf(number, sizeof number, "%a", values[k]);
        text += number;
        text += (k + 1) % cols == 0 ? "\n" : " ";
    }
    return text;
}

TEST(BatchInputFormsTest, ReadsTheSameMatrixAsItsPlainText)
{
    // 0.1 and 1e-300 are not decimal-exact; 5e-324 is the least subnormal double.
    const std::vector<double> a{0.1, -2.5, 1e-300, 3, 5e-324, 7};
    const std::string by_rows = little_endian_bytes({0.1, -2.5, 1e-300, 3.0, 5e-324, 7.0});
    const std::string by_columns = little_endian_bytes({0.1, 3.0, -2.5, 5e-324, 1e-300, 7.0});
    const std::string bom = "\xEF\xBB\xBF";
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        std::string input;
        std::string plain;
    } cases[] = {
        {"float64 .npy, C order", {}, npy_file(npy_dictionary("<f8", "(2, 3)"), by_rows), hexadecimal_rows(a, 3)},
        {"float64 .npy, Fortran order", {}, npy_file(npy_dictionary("<f8", "(2, 3)", true), by_columns),
         hexadecimal_rows(a, 3)},
        {"int64 .npy beyond a double's 53 bits", {},
         npy_file(npy_dictionary("<i8", "(2, 2)"),
                  little_endian_bytes<std::int64_t>({(1LL << 62) + 1, INT64_MIN, INT64_MAX, -3})),
         "4611686018427387905 -9223372036854775808\n9223372036854775807 -3\n"},
        {"1-D .npy, version 2: one row", {}, npy_file(npy_dictionary("<f8", "(3,)"), little_endian_bytes({1.0, 2.0, 3.0}), 2),
         "1 2 3\n"},
        {"version 3, Python 2's long counts", {},
         npy_file("{'descr': '<i8', 'fortran_order': False, 'shape': (2L, 1L), }", little_endian_bytes<std::int64_t>({1, 2}), 3),
         "1\n2\n"},
        {"CSV behind a byte-order mark", {}, bom + "1,2\r\n3,4\r\n", "1 2\n3 4\n"},
        {"MatrixMarket behind a byte-order mark", {}, bom + "%%MatrixMarket matrix array real general\n2 2\n1\n3\n2\n4\n",
         "1 2\n3 4\n"},
        {"lowercase banner, signed integers", {}, "%%matrixmarket matrix array integer symmetric\n2 2\n+1\n-2\n3\n",
         "1 -2\n-2 3\n"},
        {"--header skips a row of names, empty fields and all", {"--header"},
         "# exported\n,x,\"y z\"\n1,2,3\n4,5,6\n", "1 2 3\n4 5 6\n"},
    };
    const std::vector<std::string> exact{"--format", "csv", "--digits", "max", "--quiet", "-"};
    for (const auto& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), exact.begin(), exact.end());
        const auto form = run_svd(arguments, c.input);
        const auto plain = run_svd(exact, c.plain);
        ASSERT_TRUE(form.exited) << c.name;
        EXPECT_EQ(form.exit_status, 0) << c.name << ": " << form.standard_error;
        EXPECT_EQ(form.standard_error, "") << c.name;
        ASSERT_EQ(plain.exit_status, 0) << c.name << ": " << plain.standard_error;
        EXPECT_EQ(form.standard_output, plain.standard_output) << c.name;
    }
}

// A .npy file named on the command line, not piped: the name in messages,
// and the bytes read as they are.
TEST(BatchInputFormsTest, ReadsANpyFileByName)
{
    const scratch_directory dir;
    const std::string path =
        dir.write("a.npy", npy_file(npy_dictionary("<f8", "(2, 2)"), little_endian_bytes({2.0, 1.0, 1.0, 2.0})));
    const auto result = run_svd({"--format", "csv", "--values-only", "--digits", "3", path});
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_NE(result.standard_output.find("3.00e+00,1.00e+00"), std::string::npos) << result.standard_output;
    const std::string nan_file =
        dir.write("n.npy", npy_file(npy_dictionary("<f8", "(1,)"), little_endian_bytes({std::nan("")})));
    const auto refused = run_svd({nan_file});
    EXPECT_EQ(refused.exit_status, 65);
    EXPECT_EQ(refused.standard_error, "svd: " + nan_file + ":1:129: NaN is no matrix entry (row 1, column 1)\n");
    EXPECT_EQ(refused.standard_output, "");
}

} // namespace
