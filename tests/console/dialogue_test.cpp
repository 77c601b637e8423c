// End-to-end: the built svd program driven through a piped standard input.
// Only the dialogue and the printout of A are checked here; the factors that
// follow A are the decomposition's business.
#include "run_program.hpp"
#include "test_matrices.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using namespace std::chrono_literals;
using test_support::program_result;
using test_support::running_program;

const std::string program = SVD_PROGRAM;
const std::string opening =
    "Singular Value Decomposition (SVD):\n\nEnter size of matrix N = (100x100 max): ";
const std::string refusal = "Wrong matrix size... (matrix decomposition recommended)";

// Long enough for a program that does not wait to have exited.
constexpr auto still_waiting_after = 300ms;
// For a refusal, which computes nothing, and for a run that decomposes a
// matrix of order 3 at most, sanitizers included.
constexpr auto refusal_deadline = 10s;
constexpr auto run_deadline = 60s;

// The printout of A that a run seeded with seed writes, formatted by the C
// library rather than by the program's own printing.
std::string expected_a_block(unsigned seed, int n)
{
    std::string text = "\nA = \n";
    char element[32];
    for (const hp_vector& row : drawn_matrix(seed, n, n)) {
        for (const hp_float& x : row) {
            std::snprintf(element, sizeof element, "%.5f ", x.convert_to<double>());
            text += element;
        }
        text += "\n";
    }
    return text + "\n";
}

// The output opens with the dialogue and the n x n matrix A generated from
// the time of some second in [started, ended].
::testing::AssertionResult opens_with_matrix_a(const std::string& output, int n,
                                               std::time_t started, std::time_t ended)
{
    if (output.compare(0, opening.size(), opening) != 0) {
        return ::testing::AssertionFailure() << "no banner and prompt in:\n" << output;
    }
    for (std::time_t t = started; t <= ended; ++t) {
        const std::string block = expected_a_block(static_cast<unsigned>(t), n);
        if (output.compare(opening.size(), block.size(), block) == 0) {
            return ::testing::AssertionSuccess();
        }
    }
    return ::testing::AssertionFailure()
           << "no " << n << " x " << n << " matrix A of values r / 32767, drawn from a seed in ["
           << started << ", " << ended << "], after the prompt in:\n"
           << output << "\nexpected for the first second:\n"
           << expected_a_block(static_cast<unsigned>(started), n);
}

// Compares without gtest's line diff, which takes minutes on the long
// printout of a wrongly accepted size.
::testing::AssertionResult is_refusal(const std::string& output)
{
    if (output == opening + refusal) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "not the refusal; the output opens with:\n"
                                         << output.substr(0, 400);
}

void expect_clean_exit(const program_result& r)
{
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.exited) << "killed by signal " << r.signal;
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.standard_error, "");
}

// A refused input, and whether the program then waits for one more line:
// it does when the size was read and its line end is left for the first
// closing read; it does not when the input failed or ended.
struct refusal_case {
    const char* name;
    std::string input;
    bool end_input;  // send the end of input after the bytes
    bool waits;
};

TEST(DialogueTest, RefusesSizesOutsideOneToHundredAndEndsWithTheClosingReads)
{
    const refusal_case cases[] = {
        {"101", "101\n", false, true},
        {"zero", "0\n", false, true},
        {"negative wraps around to a huge size", "-5\n", false, true},
        {"no number", "abc\n", false, false},
        {"empty input", "", true, false},
        {"2^64 overflows", "18446744073709551616\n", false, false},
        {"far too large for 64 bits", "99999999999999999999999999\n", false, false},
        {"101 at the end of input", "101", true, false},
        {"101 followed by a letter", "101x\n", false, false},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.name);
        running_program run(program);
        run.write_input(c.input);
        if (c.end_input) run.close_input();

        if (c.waits) {
            // The refusal has no line end; it is visible because the first
            // closing read flushes standard output before the program waits.
            run.wait_for_output(
                [](const std::string& out) { return out.size() >= opening.size() + refusal.size(); },
                refusal_deadline);
            EXPECT_TRUE(is_refusal(run.standard_output())) << "before the closing reads";
            EXPECT_FALSE(run.wait_for_exit(still_waiting_after)) << "did not wait for a line";
            run.write_input("\n");
        }
        EXPECT_TRUE(run.wait_for_exit(refusal_deadline)) << "still waiting for input";
        const program_result r = run.finish();
        EXPECT_TRUE(is_refusal(r.standard_output));
        expect_clean_exit(r);
    }
}

// The whole output has arrived: it ends with the empty line that closes the
// printout of V.
bool output_complete(const std::string& out)
{
    const auto v = out.find("\nV = \n");
    return v != std::string::npos && out.size() >= v + 7 && out.ends_with("\n\n");
}

TEST(DialogueTest, AcceptedSizePrintsMatrixAThenWaitsForOneMoreLine)
{
    const std::time_t started = std::time(nullptr);
    running_program run(program);
    run.write_input("2\n");

    EXPECT_TRUE(run.wait_for_output(output_complete, run_deadline)) << run.standard_output();
    EXPECT_FALSE(run.wait_for_exit(still_waiting_after)) << "did not wait for a line";
    run.write_input("\n");
    EXPECT_TRUE(run.wait_for_exit(run_deadline));
    const program_result r = run.finish();
    const std::time_t ended = std::time(nullptr);

    EXPECT_TRUE(opens_with_matrix_a(r.standard_output, 2, started, ended));
    expect_clean_exit(r);
}

struct accepted_case {
    const char* name;
    std::string input;
    bool end_input;
    int n;
};

TEST(DialogueTest, ReadsTheSizeAndEndsWithoutWaitingWhenInputRemainsOrEnds)
{
    const accepted_case cases[] = {
        // The closing reads take the letter and the line end.
        {"number followed by a letter", "3x\n", false, 3},
        // The first closing read meets the end of input.
        {"number at the end of input", "3", true, 3},
        {"blanks and empty lines before the number", " \n\n\t  1\n", true, 1},
    };
    for (const accepted_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::time_t started = std::time(nullptr);
        running_program run(program);
        run.write_input(c.input);
        if (c.end_input) run.close_input();
        EXPECT_TRUE(run.wait_for_exit(run_deadline)) << "still waiting for input";
        const program_result r = run.finish();
        const std::time_t ended = std::time(nullptr);

        EXPECT_TRUE(opens_with_matrix_a(r.standard_output, c.n, started, ended));
        EXPECT_TRUE(output_complete(r.standard_output)) << r.standard_output;
        expect_clean_exit(r);
    }
}

}  // namespace
