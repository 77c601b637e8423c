// The fuzz corpus of the matrix reader, replayed: each input is read into a
// matrix of its layout's shape or refused as bad data with a positioned
// message; none crashes (the sanitizer build checks memory as well).
#include "matrix_reading.hpp"

#include "batch_failure.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cctype>
#include <string>
#include <sstream>

namespace {

// "corpus:LINE:COLUMN: what", LINE and COLUMN positive counts.
bool is_positioned(const std::string& message)
{
    std::size_t at = std::string("corpus:").size();
    if (message.compare(0, at, "corpus:") != 0)
        return false;
    for (int field = 0; field < 2; ++field) {
        const std::size_t start = at;
        while (at < message.size() && std::isdigit(static_cast<unsigned char>(message[at])))
            ++at;
        if (at == start || message[start] == '0' || at == message.size() || message[at] != ':')
            return false;
        ++at;
    }
    return message.compare(at, 1, " ") == 0 && message.size() > at + 1;
}

TEST(MatrixReadingCorpusTest, EveryInputIsReadOrRefusedAsBadData)
{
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
            EXPECT_TRUE(is_positioned(f.what())) << entry.path() << ": " << f.what();
        }
    }
    EXPECT_GT(inputs, 0);
}

} // namespace
