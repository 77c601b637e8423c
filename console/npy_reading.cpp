// npy_layout, npy_entries -- a NumPy .npy array of float64 or int64 numbers, read exactly
//
// The format: the magic "\x93NUMPY", a major and a minor version byte, the
// header's length (2 bytes little-endian in version 1, 4 in versions 2 and 3),
// the header, a Python dictionary literal padded with blanks and ended by a
// line end, then the raw numbers.
#include "npy_reading.hpp"

#include "batch_failure.hpp"
#include "quoted_token.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// The length counts the byte 0x93 and the five letters behind it. header_extent reads the version
// bytes at 6 and 7, right behind them.
constexpr std::string_view npy_magic("\x93NUMPY", 6);

// Takes an offset from 0 and reports it from 1, so offset 6 appears as ":1:7:". An offset equal to
// the file's size is allowed and points just behind the last byte.
[[noreturn]] void refuse(const std::string& name, std::size_t offset, const std::string& what)
{
    throw batch_failure(EX_DATAERR, name + ":1:" + std::to_string(offset + 1) + ": " + what);
}

[[noreturn]] void refuse_data_type(const std::string& name, std::size_t offset, std::string_view type)
{
    refuse(name, offset,
           "the .npy data type " + quoted_token(type) + " is not read, only float64 ('<f8') and int64 ('<i8')");
}

// Reads count bytes, the lowest first: 0x76 0x00 gives 118. The cast to unsigned char keeps bytes
// from 0x80 up from being sign-extended over the higher ones. The caller must make sure that the
// bytes exist and that count is at most 8.
std::uint64_t little_endian(std::string_view bytes, std::size_t at, std::size_t count)
{
    std::uint64_t value = 0;
    for (std::size_t k = 0; k < count; ++k)
        value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + k])) << (8 * k);
    return value;
}

std::string entries_text(std::uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

struct npy_header {
    std::string descr;
    // Kept, like shape_at, because type and shape are judged only after the whole dictionary is
    // read, and a refusal should still point at the value.
    std::size_t descr_at = 0;
    bool fortran_order = false;
    std::vector<std::uint64_t> shape;
    std::size_t shape_at = 0;
};

// The dictionary {'descr': '<f8', 'fortran_order': False, 'shape': (2, 3), }
// as NumPy writes it, its three keys exactly once each, in any order.
class npy_header_reader {
public:
    npy_header_reader(std::string_view bytes, std::size_t begin, std::size_t end, const std::string& name)
        : bytes_(bytes), at_(begin), end_(end), name_(name)
    {
    }

    // Each turn of the loop reads one key, its value and the comma or brace behind it. The three
    // flags record which keys have been seen, so a second "descr" falls through to the branch for
    // unknown keys.
    npy_header dictionary()
    {
        npy_header header;
        bool descr = false, fortran_order = false, shape = false;
        expect('{');
        while (!next_is('}')) {
            const std::size_t key_at = at_;
            const std::string key = string_literal();
            expect(':');
            blanks();
            if (key == "descr" && !descr) {
                header.descr_at = at_;
                if (!next_is('\'') && !next_is('"'))  // a structured type: a list of fields
                    refuse_data_type(name_, at_, bytes_.substr(at_, end_ - at_));
                header.descr = string_literal();
                descr = true;
            } else if (key == "fortran_order" && !fortran_order) {
                header.fortran_order = boolean_literal();
                fortran_order = true;
            } else if (key == "shape" && !shape) {
                header.shape_at = at_;
                header.shape = shape_tuple();
                shape = true;
            } else {
                refuse(name_, key_at, "the .npy header holds an unknown or repeated key " + quoted_token(key));
            }
            // A comma is required between two items but also allowed after the last one, as the
            // loop then looks for the brace again.
            if (!next_is('}'))
                expect(',');
        }
        // The brace's position is kept for the message about a missing key, which has no place of
        // its own in the header.
        const std::size_t close = at_++;
        while (at_ < end_ && (bytes_[at_] == ' ' || bytes_[at_] == '\n'))
            ++at_;
        // Nothing but spaces and line ends may stand between the brace and the end of the header,
        // whose length decides where the numbers start.
        if (at_ != end_)
            fault();
        for (const auto& [present, key] :
             {std::pair{descr, "descr"}, {fortran_order, "fortran_order"}, {shape, "shape"}})
            if (!present)
                refuse(name_, close, std::string("the .npy header has no '") + key + "'");
        return header;
    }

private:
    [[noreturn]] void fault()
    {
        refuse(name_, at_,
               "the .npy header must be a dictionary of 'descr', 'fortran_order' and 'shape', as NumPy "
               "writes it");
    }
    void blanks()
    {
        while (at_ < end_ && (bytes_[at_] == ' ' || bytes_[at_] == '\t' || bytes_[at_] == '\n'))
            ++at_;
    }
    // Skips blanks even when the answer is no, so afterwards at_ stands on the next character that
    // matters or at end_.
    bool next_is(char c)
    {
        blanks();
        return at_ < end_ && bytes_[at_] == c;
    }
    void expect(char c)
    {
        if (!next_is(c))
            fault();
        ++at_;
    }
    std::string string_literal()
    {
        blanks();
        if (at_ >= end_ || (bytes_[at_] != '\'' && bytes_[at_] != '"'))
            fault();
        const char quote = bytes_[at_];
        // The search is confined to the header, or an unclosed string could find its quote among
        // the numbers. The first matching quote closes the string; a backslash has no special
        // meaning.
        const std::size_t close = bytes_.substr(0, end_).find(quote, at_ + 1);
        if (close == std::string_view::npos)
            fault();
        const std::string text(bytes_.substr(at_ + 1, close - at_ - 1));
        at_ = close + 1;
        return text;
    }
    bool boolean_literal()
    {
        // The caller has skipped the blanks. A word with more letters behind it, such as "Truex",
        // passes here and fails when the dictionary next expects a comma or brace.
        for (const auto& [word, value] : {std::pair{std::string_view("True"), true}, {"False", false}})
            if (bytes_.substr(at_, std::min(word.size(), end_ - at_)) == word) {
                at_ += word.size();
                return value;
            }
        fault();
    }
    // (), (n,) or (m, n, ...); Python 2 wrote long counts with an "L".
    std::vector<std::uint64_t> shape_tuple()
    {
        std::vector<std::uint64_t> shape;
        expect('(');
        while (!next_is(')')) {
            const std::size_t start = at_;
            std::uint64_t n = 0;
            while (at_ < end_ && bytes_[at_] >= '0' && bytes_[at_] <= '9') {
                const std::uint64_t digit = static_cast<std::uint64_t>(bytes_[at_] - '0');
                // The test comes before the multiplication, so n cannot wrap round to a small
                // count that might match the file's size.
                if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                    fault();
                n = n * 10 + digit;
                ++at_;
            }
            // At least one digit is needed, which refuses "(,)" and a negative count.
            if (at_ == start)
                fault();
            if (at_ < end_ && bytes_[at_] == 'L')
                ++at_;
            shape.push_back(n);
            if (!next_is(')'))
                expect(',');
        }
        ++at_;
        return shape;
    }

    std::string_view bytes_;
    std::size_t at_;
    std::size_t end_;
    // Held by reference, so the name must outlive the reader; npy_layout uses the reader only
    // within one expression.
    const std::string& name_;
};

// Where the header lies: behind the magic, the version and its own length.
std::pair<std::size_t, std::size_t> header_extent(std::string_view bytes, const std::string& name)
{
    if (bytes.size() < npy_magic.size() + 2)
        refuse(name, bytes.size(), "the file ends inside the .npy header");
    const unsigned major = static_cast<unsigned char>(bytes[6]), minor = static_cast<unsigned char>(bytes[7]);
    if (major < 1 || major > 3 || minor != 0)
        refuse(name, 6,
               ".npy format version " + std::to_string(major) + "." + std::to_string(minor) +
                   " is not read, only 1.0 to 3.0");
    const std::size_t length_size = major == 1 ? 2 : 4;
    const std::size_t begin = 8 + length_size;
    if (bytes.size() < begin)
        refuse(name, bytes.size(), "the file ends inside the .npy header");
    const std::uint64_t length = little_endian(bytes, 8, length_size);
    // Compares with the bytes that remain instead of adding length to begin. In version 1 the
    // header begins at 10, so a length of 118 makes the numbers start at 128.
    if (length > bytes.size() - begin)
        refuse(name, bytes.size(), "the file ends inside the .npy header");
    return {begin, begin + length};
}

// The matrix of a 1-D (one row) or 2-D shape.
void take_shape(const npy_header& header, matrix_layout& layout, const std::string& name)
{
    if (header.shape.empty() || header.shape.size() > 2)
        refuse(name, header.shape_at,
               "a " + std::to_string(header.shape.size()) +
                   "-D .npy array is no matrix: only 1-D and 2-D arrays are read");
    // A shape (3,) becomes 1 x 3, and (2, 3) becomes 2 x 3; the last count is the number of
    // columns in both cases.
    layout.rows = header.shape.size() == 1 ? 1 : header.shape[0];
    layout.cols = header.shape.back();
    // Must run before check_data_size, which divides by the number of columns.
    if (layout.rows == 0 || layout.cols == 0)
        refuse(name, header.shape_at,
               "empty matrix: " + std::to_string(layout.rows) + " x " + std::to_string(layout.cols));
}

// The data must hold rows x cols numbers of 8 bytes, no more, no less.
void check_data_size(std::string_view bytes, const matrix_layout& layout, const std::string& name)
{
    const std::uint64_t data = bytes.size() - layout.npy.offset;
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    // Finds by division whether rows x cols x 8 fits in 64 bits, since the product itself could
    // wrap. A 2 x 3 matrix needs 48 bytes.
    const bool fits = layout.rows <= most / layout.cols && layout.rows * layout.cols <= most / 8;
    const std::string shape = std::to_string(layout.rows) + " x " + std::to_string(layout.cols) + " matrix";
    // When fits is false, the product on the right is not evaluated. The message counts whole
    // numbers only: 20 bytes of data are 2 entries.
    if (!fits || data < layout.rows * layout.cols * 8)
        refuse(name, bytes.size(), "the file ends after " + entries_text(data / 8) + " of the " + shape);
    if (data > layout.rows * layout.cols * 8)
        refuse(name, layout.npy.offset + layout.rows * layout.cols * 8,
               "more bytes than the " + entries_text(layout.rows * layout.cols) + " of the " + shape + " take");
}

} // namespace

bool is_npy(std::string_view bytes)
{
    return bytes.substr(0, npy_magic.size()) == npy_magic;
}

matrix_layout npy_layout(std::string_view bytes, const std::string& name)
{
    const auto [begin, end] = header_extent(bytes, name);
    const npy_header header = npy_header_reader(bytes, begin, end, name).dictionary();
    matrix_layout layout;
    layout.kind = matrix_layout::file_kind::npy;
    // The match is exact, so a big-endian '>f8' is refused and not read with its bytes in the
    // wrong order.
    if (header.descr == "<f8")
        layout.npy.type = npy_numbers::number_type::float64;
    else if (header.descr == "<i8")
        layout.npy.type = npy_numbers::number_type::int64;
    else
        refuse_data_type(name, header.descr_at, header.descr);
    layout.npy.fortran_order = header.fortran_order;
    layout.npy.offset = end;
    take_shape(header, layout, name);
    // Comes last because it needs both the offset and a shape without zeros. Once it has passed,
    // npy_entries can read all rows x cols numbers without checking bounds.
    check_data_size(bytes, layout, name);
    return layout;
}

hp_matrix npy_entries(std::string_view bytes, const matrix_layout& layout, const std::string& name)
{
    hp_matrix m(layout.rows, hp_vector(layout.cols));
    const std::uint64_t count = layout.rows * layout.cols;
    for (std::uint64_t k = 0; k < count; ++k) {
        const std::size_t at = layout.npy.offset + 8 * k;
        // Turns the position in the file into a cell. In a 2 x 3 matrix, k = 3 is (1, 1) in
        // Fortran order, from 3 % 2 and 3 / 2, but (1, 0) in C order, from 3 / 3 and 3 % 3.
        const std::uint64_t row = layout.npy.fortran_order ? k % layout.rows : k / layout.cols;
        const std::uint64_t col = layout.npy.fortran_order ? k / layout.rows : k % layout.cols;
        const std::uint64_t bits = little_endian(bytes, at, 8);
        if (layout.npy.type == npy_numbers::number_type::int64) {
            // The integer does not pass through a double, which cannot hold every integer beyond
            // 2^53.
            m[row][col] = static_cast<long long>(std::bit_cast<std::int64_t>(bits));
            continue;
        }
        const double x = std::bit_cast<double>(bits);
        // Only float64 values can be NaN or infinite. As k follows the file, the first such number
        // is the one reported, at its first byte.
        if (!std::isfinite(x)) {
            const std::string cell =
                "(row " + std::to_string(row + 1) + ", column " + std::to_string(col + 1) + ")";
            refuse(name, at, std::string(std::isnan(x) ? "NaN" : "infinity") + " is no matrix entry " + cell);
        }
        m[row][col] = x;
    }
    return m;
}
