// Refused runs of batch mode, through the program: the message on standard
// error, the exit status, and nothing on standard output. Data rows come on
// standard input ("-"), so their messages name "<stdin>".
#include "batch_testing.hpp"

#include "decomposition.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using batch_testing::run_svd;
using batch_testing::scratch_directory;

// Closes the expected message of the refusals with status 64 in the tables below. Messages are
// compared as whole strings, so the final line end belongs to it. The cases with status 65, 66 or
// 74 leave it out: bad data or a bad path is not cured by reading the help.
const std::string try_help = "Try 'svd --help' for more information.\n";

// One row of a table of cases. The rows are brace-initialised by position, so the order of these
// fields must match every table in this file.
struct refusal {
    // Appears in the failure text alone, to tell which row of a table failed.
    const char* name;
    // What follows the program's name on the command line. A "-" among them makes the program read
    // its data from input.
    std::vector<std::string> arguments;
    // Bytes fed to standard input. A std::string may hold zero bytes, which the .npy cases need.
    std::string input;
    std::string message;  // standard error, whole
    // The numbers follow the sysexits.h convention: 64 for usage, 65 for bad data, 66 for input
    // that cannot be opened or read, 74 for output that cannot be written.
    int status;
};

// Runs one case and checks all that the program leaves behind. The messages are compared in full,
// so a changed word, a missing line end or an additional warning fails the case.
void expect_refused(const refusal& r)
{
    const auto result = run_svd(r.arguments, r.input);
    // ASSERT_TRUE returns from this function, not from the test that called it: the exit status of
    // a run that did not exit means nothing, so the checks below are skipped, while the caller's
    // loop goes on to the next row. It also forces the function to return void.
    ASSERT_TRUE(result.exited) << r.name;
    EXPECT_EQ(result.exit_status, r.status) << r.name;
    EXPECT_EQ(result.standard_error, r.message) << r.name;
    // A refusal must not leave half a result in a pipe, where the next program would take it for a
    // whole one.
    EXPECT_EQ(result.standard_output, "") << r.name;
}

// Most rows send the valid one-entry matrix "1\n", so that the command line alone can be the
// reason for the refusal. Rows with empty input are refused without any data to read.
TEST(BatchRefusalTest, RefusesBadCommandLinesWithUsageStatus)
{
    // The top of the range is 2^32 - 1. The case with 4294967296, exactly 2^32, is thus the first
    // value past it, and a seed that wrapped round to 0 would be noticed here.
    const std::string whole_seed = "a whole number from 0 to 4294967295";
    // Limits are tested just outside the range: --digits with 0 and 1235 around 1 to 1234,
    // --threads with 0 and 4097 around 1 to 4096. The suggestions are part of the expected text:
    // '--digit' is one letter short of --digits and gets a "did you mean", '--frobnicate'
    // resembles nothing and gets none. The row with -h beside an unknown option fixes that the
    // error wins over the help. The MatrixMarket row is the one that depends on its input, since
    // the kind of file shows in the data.
    const refusal cases[] = {
        {"unknown option", {"--frobnicate", "-"}, "1\n", "svd: unknown option '--frobnicate'\n" + try_help, 64},
        {"transposed letters", {"--fromat", "json", "-"}, "1\n",
         "svd: unknown option '--fromat'; did you mean --format?\n" + try_help, 64},
        {"a letter short", {"--digit", "5", "-"}, "1\n",
         "svd: unknown option '--digit'; did you mean --digits?\n" + try_help, 64},
        {"one dash", {"-quiet", "-"}, "1\n", "svd: unknown option '-quiet'; did you mean --quiet?\n" + try_help, 64},
        {"abbreviation", {"--out=x", "-"}, "1\n",
         "svd: unknown option '--out'; did you mean --output?\n" + try_help, 64},
        {"unknown short option", {"-x", "-"}, "1\n", "svd: unknown option '-x'\n" + try_help, 64},
        {"one dash before a name that starts with h", {"-header", "-"}, "1\n",
         "svd: unknown option '-header'; did you mean --header?\n" + try_help, 64},
        {"an unknown option beside -h", {"--frobnicate", "-h"}, "", "svd: unknown option '--frobnicate'\n" + try_help, 64},
        {"two files", {"a", "b"}, "", "svd: one FILE only, not 'a' and 'b'\n" + try_help, 64},
        {"no matrix", {"--quiet"}, "1\n",
         "svd: no matrix: give a FILE, - for standard input, or --random N\n" + try_help, 64},
        {"file and --random", {"--random", "3", "-"}, "1\n", "svd: a FILE or --random N, not both\n" + try_help, 64},
        {"--output and --output-prefix", {"--output", "a", "--output-prefix", "b", "-"}, "1\n",
         "svd: --output FILE or --output-prefix P, not both\n" + try_help, 64},
        {"--seed alone", {"--seed", "3", "-"}, "1\n",
         "svd: --seed needs --random: it seeds the random matrix\n" + try_help, 64},
        {"an option twice", {"--random", "2", "--seed", "1", "--seed", "2"}, "",
         "svd: --seed is given twice: '1' and '2'\n" + try_help, 64},
        {"--random 0", {"--random", "0"}, "",
         "svd: --random: N must be a whole number from 1 to 18446744073709551615, not '0'\n" + try_help, 64},
        {"--random negative", {"--random", "-3"}, "",
         "svd: --random: N must be a whole number from 1 to 18446744073709551615, not '-3'\n" + try_help, 64},
        {"--random beyond 64 bits", {"--random", "99999999999999999999"}, "",
         "svd: --random: N must be a whole number from 1 to 18446744073709551615, not "
         "'99999999999999999999'\n" + try_help,
         64},
        {"--random without N", {"--random"}, "", "svd: --random needs a value: --random N\n" + try_help, 64},
        {"--seed negative", {"--random", "2", "--seed", "-1"}, "",
         "svd: --seed: S must be " + whole_seed + ", not '-1'\n" + try_help, 64},
        {"--seed beyond 32 bits", {"--random", "2", "--seed=4294967296"}, "",
         "svd: --seed: S must be " + whole_seed + ", not '4294967296'\n" + try_help, 64},
        {"--seed with a sign", {"--random", "2", "--seed", "+1"}, "",
         "svd: --seed: S must be " + whole_seed + ", not '+1'\n" + try_help, 64},
        {"--digits 0", {"--digits", "0", "-"}, "1\n",
         "svd: --digits: D must be a count from 1 to 1234, or max, not '0'\n" + try_help, 64},
        {"--digits beyond exact", {"--digits", "1235", "-"}, "1\n",
         "svd: --digits: D must be a count from 1 to 1234, or max, not '1235'\n" + try_help, 64},
        {"--format unknown", {"--format", "xml", "-"}, "1\n",
         "svd: --format: F must be text, csv, json or mm, not 'xml'\n" + try_help, 64},
        {"--format misspelt", {"--format", "jsno", "-"}, "1\n",
         "svd: --format: F must be text, csv, json or mm, not 'jsno'; did you mean json?\n" + try_help, 64},
        {"--threads 0", {"--threads", "0", "-"}, "1\n",
         "svd: --threads: T must be a whole number from 1 to 4096, not '0'\n" + try_help, 64},
        {"--threads beyond", {"--threads", "4097", "-"}, "1\n",
         "svd: --threads: T must be a whole number from 1 to 4096, not '4097'\n" + try_help, 64},
        {"--method unknown", {"--method", "jacobi", "-"}, "1\n",
         "svd: --method: M must be power or refinement, not 'jacobi'\n" + try_help, 64},
        {"--method misspelt", {"--method", "refinment", "-"}, "1\n",
         "svd: --method: M must be power or refinement, not 'refinment'; did you mean refinement?\n" + try_help, 64},
        {"a flag with a value", {"--quiet=1", "-"}, "1\n", "svd: --quiet takes no value\n" + try_help, 64},
        {"empty FILE name", {""}, "", "svd: FILE: the file name is empty\n" + try_help, 64},
        {"empty output name", {"--output=", "-"}, "1\n", "svd: --output: the file name is empty\n" + try_help, 64},
        {"--header on MatrixMarket", {"--header", "-"}, "%%MatrixMarket matrix array real general\n1 1\n1\n",
         "svd: --header: <stdin> is a MatrixMarket file, which has no row of column names to skip\n" + try_help,
         64},
    };
    // By reference, because each row owns a vector and several strings.
    for (const refusal& r : cases)
        expect_refused(r);
}

TEST(BatchRefusalTest, RefusesBadDataWithItsPosition)
{
    const std::string mm = "%%MatrixMarket matrix array real general\n";
    const refusal cases[] = {
        {"longer row", {"-"}, "1 2\n3 4 5\n",
         "svd: <stdin>:2:5: ragged rows: this row has more than the 2 entries of line 1\n", 65},
        {"shorter row after comments", {"-"}, "# x\n1 2 3\n\n4 5 # six\n",
         "svd: <stdin>:4:5: ragged rows: this row has 2 entries, line 2 has 3\n", 65},
        {"CR line ends", {"-"}, "1 2\r3\r", "svd: <stdin>:2:2: ragged rows: this row has 1 entry, line 1 has 2\n", 65},
        {"empty after a CR", {"-"}, "#\r", "svd: <stdin>:2:1: empty matrix: the file holds no entry\n", 65},
        {"row of one entry", {"-"}, "1 2\n3\n", "svd: <stdin>:2:2: ragged rows: this row has 1 entry, line 1 has 2\n", 65},
        {"empty input", {"-"}, "", "svd: <stdin>:1:1: empty matrix: the file holds no entry\n", 65},
        {"comments only", {"-"}, "# nothing\n\n",
         "svd: <stdin>:3:1: empty matrix: the file holds no entry\n", 65},
        {"no number", {"-"}, "1 2\n3 x4\n", "svd: <stdin>:2:3: 'x4' is not a number\n", 65},
        {"NaN", {"-"}, "1 NaN\n", "svd: <stdin>:1:3: NaN is no matrix entry: 'NaN'\n", 65},
        {"infinity", {"-"}, "-inf 1\n", "svd: <stdin>:1:1: infinity is no matrix entry: '-inf'\n", 65},
        {"overflow", {"-"}, "1e5000\n",
         "svd: <stdin>:1:1: '1e5000' is beyond the range of 4096-bit numbers, 2^-16382 to 2^16384 in "
         "magnitude\n",
         65},
        {"underflow", {"-"}, "1 2\n3 -1e-5000\n",
         "svd: <stdin>:2:3: '-1e-5000' is beyond the range of 4096-bit numbers, 2^-16382 to 2^16384 in "
         "magnitude\n",
         65},
        {"a long token is cut", {"-"}, "1" + std::string(60, '2') + "z\n",
         "svd: <stdin>:1:1: '1" + std::string(39, '2') + "...' is not a number\n", 65},
        {"unprintable bytes", {"-"}, std::string("1\x01\x7f\n", 4), "svd: <stdin>:1:1: '1?" "?' is not a number\n", 65},
        {"two commas", {"-"}, "1,,2\n", "svd: <stdin>:1:3: a number must come before the comma\n", 65},
        {"leading comma", {"-"}, " ,1\n", "svd: <stdin>:1:2: a number must come before the comma\n", 65},
        {"trailing comma", {"-"}, "1, 2,\n", "svd: <stdin>:1:6: a number must follow the comma\n", 65},
        {"header only", {"-"}, mm + "% comment\n",
         "svd: <stdin>:3:1: the file ends inside the MatrixMarket header, before the line 'rows columns'\n",
         65},
        {"banner without line end", {"-"}, "%%MatrixMarket matrix array real general",
         "svd: <stdin>:1:41: the file ends inside the MatrixMarket header, before the line 'rows "
         "columns'\n",
         65},
        {"coordinate format", {"-"}, "%%MatrixMarket matrix coordinate real general\n2 2 1\n1 1 5\n",
         "svd: <stdin>:1:23: only the MatrixMarket array format is read, not 'coordinate'\n", 65},
        {"complex field", {"-"}, "%%MatrixMarket matrix array complex general\n1 1\n1 0\n",
         "svd: <stdin>:1:29: only real or integer MatrixMarket entries are read, not 'complex'\n", 65},
        {"skew-symmetric", {"-"}, "%%MatrixMarket matrix array real skew-symmetric\n2 2\n1\n",
         "svd: <stdin>:1:34: only general or symmetric MatrixMarket matrices are read, not "
         "'skew-symmetric'\n",
         65},
        {"short banner", {"-"}, "%%MatrixMarket matrix array\n1 1\n1\n",
         "svd: <stdin>:1:1: the MatrixMarket banner must read '%%MatrixMarket matrix array real "
         "general' (or symmetric)\n",
         65},
        {"size line of three", {"-"}, mm + "2 2 4\n1\n2\n3\n4\n",
         "svd: <stdin>:2:1: the MatrixMarket size line must hold two counts: rows and columns\n", 65},
        {"size beyond 64 bits", {"-"}, mm + "99999999999999999999 1\n1\n",
         "svd: <stdin>:2:1: the MatrixMarket size line must hold two counts: rows and columns\n", 65},
        {"zero columns", {"-"}, mm + "3 0\n", "svd: <stdin>:2:1: empty matrix: 3 x 0\n", 65},
        {"symmetric not square", {"-"}, "%%MatrixMarket matrix array real symmetric\n2 3\n1\n",
         "svd: <stdin>:2:1: a symmetric matrix must be square, not 2 x 3\n", 65},
        {"too few entries", {"-"}, mm + "2 2\n1\n2\n3\n",
         "svd: <stdin>:6:1: the file ends after 3 entries of the 2 x 2 matrix\n", 65},
        {"too many entries", {"-"}, mm + "2 1\n1\n2 3\n",
         "svd: <stdin>:4:3: more entries than the 2 x 1 matrix holds\n", 65},
        {"bad entry in a MatrixMarket file", {"-"}, mm + "1 2\n1\n2,5\n", "svd: <stdin>:4:1: '2,5' is not a number\n", 65},
        {"huge size, few entries: nothing allocated ahead", {"-"}, mm + "4000000000 4000000000\n1\n",
         "svd: <stdin>:4:1: the file ends after 1 entry of the 4000000000 x 4000000000 matrix\n", 65},
        {"a point in an integer file, lowercase banner", {"-"},
         "%%matrixmarket matrix array integer general\n2 1\n1\n2.5\n",
         "svd: <stdin>:4:1: '2.5' is no integer, as the MatrixMarket field 'integer' requires\n", 65},
        {"an exponent in an integer file", {"-"}, "%%MatrixMarket matrix array integer general\n1 1\n1e3\n",
         "svd: <stdin>:3:1: '1e3' is no integer, as the MatrixMarket field 'integer' requires\n", 65},
        {"columns behind a byte-order mark", {"-"}, "\xEF\xBB\xBF" "1 x\n", "svd: <stdin>:1:3: 'x' is not a number\n", 65},
        {"a row of names", {"-"}, "a,b\n1,2\n",
         "svd: <stdin>:1:1: 'a' is not a number; if line 1 names the columns, --header skips it\n", 65},
        {"a row of names longer than the rows", {"-"}, "# x\nx y z\n1 2\n",
         "svd: <stdin>:3:4: ragged rows: this row has 2 entries, line 2 has 3; if line 2 names the columns, "
         "--header skips it\n",
         65},
        {"no numbers anywhere: no header to suggest", {"-"}, "a b\nc d\n", "svd: <stdin>:1:1: 'a' is not a number\n", 65},
        {"--header over a row of numbers", {"--header", "-"}, "# names\n1,2\n3,4\n",
         "svd: <stdin>:2:1: --header: this row holds numbers, not the names of columns\n", 65},
    };
    // The rows on column names belong together: --header is suggested when a row of numbers
    // follows the names, and is left out when the next row is no numbers either, as in "a b\nc
    // d\n".
    for (const refusal& r : cases)
        expect_refused(r);
}

// The header at byte 10, the numbers at byte 128; a .npy position is
// "1:" and the byte's offset plus 1.
TEST(BatchRefusalTest, RefusesNpyFilesItCannotReadExactly)
{
    using batch_testing::little_endian_bytes;
    using batch_testing::npy_dictionary;
    using batch_testing::npy_file;
    // 32 bytes of data, 8 for each number. Cases cut it with substr: the first 28 bytes hold three
    // whole numbers and half of a fourth.
    const std::string four = little_endian_bytes({1.0, 2.0, 3.0, 4.0});
    // Common end of the three messages on data types; each case puts the offending type in front.
    const std::string type_refused = " is not read, only float64 ('<f8') and int64 ('<i8')\n";
    // Expected where the value of 'fortran_order' is 0 instead of True or False.
    const std::string not_a_dictionary =
        "the .npy header must be a dictionary of 'descr', 'fortran_order' and 'shape', as NumPy writes it\n";
    // The columns can be worked out from the dictionary. It starts at byte 10 and "{'descr': "
    // takes 10 bytes, so the type stands at byte 20, position 21; the shape stands 50 bytes in,
    // position 61. For data, 128 + 28 = 156 bytes end at position 157, and the third number, at
    // byte 128 + 16, is position 145. In column order that third number of a 2 x 2 matrix is row
    // 1, column 2. The shape 4294967296 x 4294967296 has 2^64 entries, a product that becomes 0 in
    // 64 bits, yet the four numbers present must still be counted.
    const refusal cases[] = {
        {"float32", {"-"}, npy_file(npy_dictionary("<f4", "(2,)"), four),
         "svd: <stdin>:1:21: the .npy data type '<f4'" + type_refused, 65},
        {"big-endian float64", {"-"}, npy_file(npy_dictionary(">f8", "(4,)"), four),
         "svd: <stdin>:1:21: the .npy data type '>f8'" + type_refused, 65},
        {"a structured type", {"-"},
         npy_file("{'descr': [('a', '<f8')], 'fortran_order': False, 'shape': (4,), }", four),
         "svd: <stdin>:1:21: the .npy data type '[('a', '<f8')], 'fortran_order': False, ...'" + type_refused, 65},
        {"three dimensions", {"-"}, npy_file(npy_dictionary("<f8", "(1, 2, 2)"), four),
         "svd: <stdin>:1:61: a 3-D .npy array is no matrix: only 1-D and 2-D arrays are read\n", 65},
        {"a single number", {"-"}, npy_file(npy_dictionary("<f8", "()"), four.substr(0, 8)),
         "svd: <stdin>:1:61: a 0-D .npy array is no matrix: only 1-D and 2-D arrays are read\n", 65},
        {"no rows", {"-"}, npy_file(npy_dictionary("<i8", "(0, 3)"), ""), "svd: <stdin>:1:61: empty matrix: 0 x 3\n", 65},
        {"version 4", {"-"}, npy_file(npy_dictionary("<f8", "(4,)"), four, 4),
         "svd: <stdin>:1:7: .npy format version 4.0 is not read, only 1.0 to 3.0\n", 65},
        {"cut inside the header", {"-"}, npy_file(npy_dictionary("<f8", "(4,)"), four).substr(0, 40),
         "svd: <stdin>:1:41: the file ends inside the .npy header\n", 65},
        {"an unknown key", {"-"}, npy_file("{'descr': '<f8', 'fortran_order': False, 'shape': (4,), 'x': 1}", four),
         "svd: <stdin>:1:67: the .npy header holds an unknown or repeated key 'x'\n", 65},
        {"no shape", {"-"}, npy_file("{'descr': '<f8', 'fortran_order': False}", four),
         "svd: <stdin>:1:50: the .npy header has no 'shape'\n", 65},
        {"not a dictionary", {"-"}, npy_file("{'descr': '<f8', 'fortran_order': 0, 'shape': (4,)}", four),
         "svd: <stdin>:1:45: " + not_a_dictionary, 65},
        {"too few numbers", {"-"}, npy_file(npy_dictionary("<f8", "(2, 2)"), four.substr(0, 28)),
         "svd: <stdin>:1:157: the file ends after 3 entries of the 2 x 2 matrix\n", 65},
        {"too many numbers", {"-"}, npy_file(npy_dictionary("<f8", "(3,)"), four),
         "svd: <stdin>:1:153: more bytes than the 3 entries of the 1 x 3 matrix take\n", 65},
        {"a huge shape: nothing allocated ahead", {"-"},
         npy_file(npy_dictionary("<f8", "(4000000000, 4000000000)"), four.substr(0, 8)),
         "svd: <stdin>:1:137: the file ends after 1 entry of the 4000000000 x 4000000000 matrix\n", 65},
        {"a shape beyond 64 bits of bytes", {"-"},
         npy_file(npy_dictionary("<f8", "(4294967296, 4294967296)"), four),
         "svd: <stdin>:1:161: the file ends after 4 entries of the 4294967296 x 4294967296 matrix\n", 65},
        {"NaN, column after column", {"-"},
         npy_file(npy_dictionary("<f8", "(2, 2)", true), little_endian_bytes({1.0, 2.0, std::nan(""), 4.0})),
         "svd: <stdin>:1:145: NaN is no matrix entry (row 1, column 2)\n", 65},
        {"infinity", {"-"}, npy_file(npy_dictionary("<f8", "(2,)"), little_endian_bytes({1.0, -HUGE_VAL})),
         "svd: <stdin>:1:137: infinity is no matrix entry (row 1, column 2)\n", 65},
        {"--header on a .npy file", {"--header", "-"}, npy_file(npy_dictionary("<f8", "(4,)"), four),
         "svd: --header: <stdin> is a .npy file, which has no row of column names to skip\n" + try_help, 64},
    };
    for (const refusal& r : cases)
        expect_refused(r);
}

// Failures of the file system, whose wording after the path is the system's own error text. Input
// that fails gives status 66, output that fails gives 74.
TEST(BatchRefusalTest, RefusesWhatCannotBeOpenedWrittenOrHeld)
{
    // Declared before the table, so it outlives the runs; its destructor removes the directory.
    const scratch_directory dir;
    // A path in a fresh directory that nothing creates, so opening it must fail.
    const std::string missing = dir.file("missing.txt");
    // The parent directories are missing too. Creating the output file fails for that reason, not
    // for lack of permission.
    const std::string nowhere = dir.file("no/such/dir/out.txt");
    // An empty name makes dir.file return the directory itself: it can be opened but not read,
    // which gives the other message with status 66. In the plot case --output names a writable
    // place, so the plot's path is the sole cause of the refusal.
    const refusal cases[] = {
        {"missing file", {missing}, "", "svd: " + missing + ": cannot open: No such file or directory\n", 66},
        {"a directory", {dir.file("")}, "", "svd: " + dir.file("") + ": cannot read: Is a directory\n", 66},
        {"output into a missing directory", {"--output", nowhere, "-"}, "2\n",
         "svd: " + nowhere + ": cannot write: No such file or directory\n", 74},
        {"plot into a missing directory", {"--plot", nowhere, "--output", dir.file("out.txt"), "-"}, "2\n",
         "svd: " + nowhere + ": cannot write: No such file or directory\n", 74},
    };
    for (const refusal& r : cases)
        expect_refused(r);
}

// Refused on its shape before a single entry is drawn, with the memory needed.
TEST(BatchRefusalTest, RefusesAMatrixBeyondTheMachinesMemory)
{
    // The order 10^8 means 10^16 entries. At 4096 bits, or 512 bytes, each, the entries alone take
    // more than 5 * 10^18 bytes, so the case holds on any real machine.
    const auto result = run_svd({"--random", "100000000"});
    // In sysexits.h 69 is "unavailable": neither the command line nor the data is wrong, the
    // machine lacks the means.
    EXPECT_EQ(result.exit_status, 69);
    EXPECT_EQ(result.standard_output, "");
    // rfind with position 0 can match at the very start alone, so comparing its result with 0
    // tests a prefix. The rest of the message holds figures that depend on the machine and cannot
    // be written down here.
    EXPECT_EQ(result.standard_error.rfind("svd: --random 100000000: the decomposition of a "
                                          "100000000 x 100000000 matrix needs ",
                                          0),
              0u)
        << result.standard_error;
    EXPECT_NE(result.standard_error.find(" of memory; this machine has "), std::string::npos);
}

// The memory the program may use: the physical memory, or the control
// group's limit below it.
double memory_of_this_machine()
{
    // Multiplied as doubles, which is exact enough for a comparison of sizes and cannot overflow
    // an integer type.
    double bytes = static_cast<double>(::sysconf(_SC_PHYS_PAGES)) * static_cast<double>(::sysconf(_SC_PAGE_SIZE));
    // The limit file of control groups, version 2. It holds a number of bytes, or the word "max"
    // where no limit is set.
    std::ifstream limit("/sys/fs/cgroup/memory.max");
    double cgroup = 0;
    // Reading a number fails when the file is absent and when it says "max"; in both cases the
    // physical memory stands.
    if (limit >> cgroup && cgroup > 0)
        bytes = std::min(bytes, cgroup);
    return bytes;
}

// A matrix that fits, whose decomposition does not: the refusal counts what
// the method asked for needs, the library's estimate for that method.
TEST(BatchRefusalTest, CountsTheMemoryOfTheMethodAskedFor)
{
    // 64 bits wide, so that n * n * sizeof(hp_float) below is computed in 64 bits and does not
    // overflow.
    constexpr std::uint64_t n = 2000;
    // The storage of the 4,000,000 entries themselves, before any working space of a method.
    const double matrix = static_cast<double>(n * n * sizeof(hp_float));
    const double power = static_cast<double>(svd_memory_estimate(n, n, svd_method::power));
    const double refinement = static_cast<double>(svd_memory_estimate(n, n, svd_method::refinement));
    const double available = memory_of_this_machine();
    // The test has something to show only in a window of memory: enough for the matrix, but less
    // than the smaller of the two estimates, so that both methods are refused. Outside it a run
    // could really start decomposing a matrix of order 2000, so the test is skipped before the
    // program is called.
    if (available < matrix || available >= std::min(power, refinement))
        GTEST_SKIP() << "the order " << n << " needs a machine with less memory than this one";
    // With equal estimates the cases below could not tell which method had been counted.
    ASSERT_NE(power, refinement);
    // The first row gives no --method and expects the figure of the refinement, which fixes the
    // default as well.
    const struct {
        std::vector<std::string> method;
        // In bytes; turned into GiB for the comparison with the message.
        double needed;
    } cases[] = {{{}, refinement}, {{"--method", "refinement"}, refinement}, {{"--method", "power"}, power}};
    for (const auto& c : cases) {
        std::vector<std::string> arguments{"--random", std::to_string(n)};
        arguments.insert(arguments.end(), c.method.begin(), c.method.end());
        const auto result = run_svd(arguments);
        EXPECT_EQ(result.exit_status, 69);
        char figure[32];
        // One decimal and units of 2^30 bytes, as the message prints them: 3221225472 bytes become
        // "3.0 GiB". A change of the program's rounding or unit has to be repeated here.
        std::snprintf(figure, sizeof figure, "%.1f GiB", c.needed / (1024.0 * 1024 * 1024));
        // A prefix test again. It stops before the memory of the machine, which the program reads
        // for itself.
        EXPECT_EQ(result.standard_error.rfind("svd: --random 2000: the decomposition of a 2000 x 2000 matrix needs " +
                                                  std::string(figure) + " of memory",
                                              0),
                  0u)
            << result.standard_error;
    }
}

} // namespace
