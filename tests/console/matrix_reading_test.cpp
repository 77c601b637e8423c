// read_matrix: plain text rows and MatrixMarket arrays, every entry in its
// cell; the shape known before any entry is converted. The refusals are
// tabled with the program's messages and statuses in batch_refusal_test.
#include "matrix_reading.hpp"

#include "batch_failure.hpp"
#include "bit_identity.hpp"
#include "test_matrices.hpp"

#include <gtest/gtest.h>

namespace {

TEST(MatrixReadingTest, ReadsPlainRowsWithBlanksCommasAndComments)
{
    const struct {
        const char* name;
        const char* text;
        hp_matrix expected;
    } cases[] = {
        {"blanks", "1 2 3\n4 5 6\n", matrix_of({{1, 2, 3}, {4, 5, 6}})},
        {"commas and blanks, CRLF, no final line end", "1, 2,3\r\n4 ,5\t, 6", matrix_of({{1, 2, 3}, {4, 5, 6}})},
        {"comments and empty lines", "# a 2 x 1 matrix\n\n  1 # first\n#\n-2.5\n\n", matrix_of({{1}, {-2.5}})},
        {"one entry", "0x1p-2", matrix_of({{0.25}})},
        {"a row", "1 2 3 4", matrix_of({{1, 2, 3, 4}})},
        // Found by fuzzing: "-0\r-0\r" was read as one row of two entries.
        {"lone CR line ends", "1 2\r3 4\r", matrix_of({{1, 2}, {3, 4}})},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(same_bits(read_matrix(c.text, "m"), c.expected)) << c.name;
}

TEST(MatrixReadingTest, ReadsMatrixMarketArraysColumnAfterColumn)
{
    const struct {
        const char* name;
        const char* text;
        hp_matrix expected;
    } cases[] = {
        {"general, one entry a line", "%%MatrixMarket matrix array real general\n% comment\n2 3\n1\n4\n2\n5\n3\n6\n",
         matrix_of({{1, 2, 3}, {4, 5, 6}})},
        {"several entries a line, case of the banner words", "%%MatrixMarket MATRIX Array Integer General\n\n2 2\n1 3 2\n4\n",
         matrix_of({{1, 2}, {3, 4}})},
        {"symmetric, the lower triangle", "%%MatrixMarket matrix array real symmetric\n3 3\n1\n2\n3\n4\n5\n6\n",
         matrix_of({{1, 2, 3}, {2, 4, 5}, {3, 5, 6}})},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(same_bits(read_matrix(c.text, "m"), c.expected)) << c.name;
}

TEST(MatrixReadingTest, GivesTheShapeBeforeConvertingAnyEntry)
{
    // The entries are no numbers; only read_matrix_entries finds out.
    const char* text = "x y\nz w\nu v\n";
    const matrix_layout layout = read_matrix_layout(text, "m");
    EXPECT_EQ(layout.rows, 3u);
    EXPECT_EQ(layout.cols, 2u);
    EXPECT_THROW(read_matrix_entries(text, layout, "m"), batch_failure);
}

TEST(MatrixReadingTest, ReportsTheFirstBadEntryInFileOrder)
{
    // Converted in parallel, reported in order: line 2 before line 3.
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += i == 1 ? "1 nan\n" : i == 2 ? "bad 1\n" : "1 2\n";
    try {
        read_matrix(text, "m");
        FAIL() << "accepted";
    } catch (const batch_failure& f) {
        EXPECT_STREQ(f.what(), "m:2:3: NaN is no matrix entry: 'nan'");
        EXPECT_EQ(f.exit_status, EX_DATAERR);
    }
}

} // namespace
