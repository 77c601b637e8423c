// Fuzz target of the matrix reader: any bytes are read into a matrix or
// refused as bad data; nothing else may happen (no crash, hang, leak or
// other exception).
#include "matrix_reading.hpp"

#include "batch_failure.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        const matrix_layout layout = read_matrix_layout(text, "fuzz");
        const hp_matrix m = read_matrix_entries(text, layout, "fuzz");
        if (m.size() != layout.rows || m.empty() || m[0].size() != layout.cols)
            std::abort();
    } catch (const batch_failure& failure) {
        if (failure.exit_status != EX_DATAERR)
            std::abort();
    }
    return 0;
}
