// The fuzz corpus of the matrix reader, replayed: each input is read into a
// matrix of its layout's shape or refused as bad data with a positioned
// message; none crashes (the sanitizer build checks memory as well).
#include "matrix_reading.hpp"

#include "batch_failure.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace {

TEST(MatrixReadingCorpusTest, EveryInputIsReadOrRefusedAsBadData)
{
    const std::regex positioned("corpus:[0-9]+:[0-9]+: .+");
    int inputs = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SVD_FUZZ_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        ++inputs;
        try {
            const matrix_layout layout = read_matrix_layout(text.str(), "corpus");
            const hp_matrix m = read_matrix_entries(text.str(), layout, "corpus");
            EXPECT_EQ(m.size(), layout.rows) << entry.path();
            EXPECT_GT(layout.rows * layout.cols, 0u) << entry.path();
        } catch (const batch_failure& f) {
            EXPECT_EQ(f.exit_status, EX_DATAERR) << entry.path();
            EXPECT_TRUE(std::regex_match(f.what(), positioned)) << entry.path() << ": " << f.what();
        }
    }
    EXPECT_GT(inputs, 0);
}

} // namespace
