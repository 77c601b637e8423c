// Helpers of the batch-mode tests: running the program with arguments, a
// small JSON reader for its output, and the read-back of printed numbers with
// MPFR alone at 4096 bits.
#pragma once

#include "run_program.hpp"

#include "linalg.hpp"
#include "numbers/mpfr_bridge.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace batch_testing {

// Starts the program and collects its output and exit status. The path SVD_PROGRAM is a macro that
// must be defined when the test is compiled. The arguments come by value so that they can be moved
// on; without input the program sees an empty string.
inline test_support::program_result run_svd(std::vector<std::string> arguments, const std::string& input = "")
{
    test_support::program_options options;
    options.arguments = std::move(arguments);
    return test_support::run_program(SVD_PROGRAM, input, options);
}

// The build the program names in --version ("build: ..."), which every
// result records.
inline std::string build_of_the_program()
{
    // A static local is set on the first call alone, so the program is started once for this
    // however often tests ask.
    static const std::string build = [] {
        const std::string text = run_svd({"--version"}).standard_output;
        const std::size_t at = text.find("build: ");
        // The 7 is the length of "build: ". In "x build: abc\n" the label is found at 2 and the
        // line end at 12, so 12 - 2 - 7 = 3 characters are taken, "abc". Without a line end the
        // unsigned length is huge and substr stops at the end of the text. A missing label gives
        // "?".
        return at == std::string::npos ? std::string("?") : text.substr(at + 7, text.find('\n', at) - at - 7);
    }();
    return build;
}

// A JSON value: a string, a number (kept as its text), an array or an object.
struct json_value {
    // The default is string, so value() sets kind just for the other three.
    enum { string, number, array, object } kind = string;
    // For a string without its quotes, for a number exactly as printed: a double would lose most
    // of the digits of a 4096-bit value.
    std::string text;
    std::vector<json_value> items;
    std::map<std::string, json_value> members;

    // A missing key throws std::out_of_range instead of adding an empty member, as operator[] of
    // std::map would.
    const json_value& operator[](const std::string& key) const { return members.at(key); }
    bool has(const std::string& key) const { return members.count(key) > 0; }
};

// Enough JSON for the program's output: no escapes in strings, no literals.
class json_reader {
public:
    // Keeps a reference, not a copy, so the text must live longer than the reader.
    explicit json_reader(const std::string& text) : text_(text) {}

    json_value document()
    {
        json_value v = value();
        blanks();
        // Output that goes on after the closing bracket is an error, not something to ignore.
        if (at_ != text_.size())
            throw std::runtime_error("text after the JSON value");
        return v;
    }

private:
    void blanks()
    {
        // The cast is needed because isspace is undefined for negative values, which a plain char
        // may hold.
        while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_])))
            ++at_;
    }
    void expect(char c)
    {
        blanks();
        if (at_ >= text_.size() || text_[at_] != c)
            throw std::runtime_error(std::string("expected '") + c + "' at " + std::to_string(at_));
        ++at_;
    }
    // Looks ahead without taking the character; it does move past blanks, so at_ then stands on
    // the character tested.
    bool next_is(char c)
    {
        blanks();
        return at_ < text_.size() && text_[at_] == c;
    }
    std::string string()
    {
        expect('"');
        const std::size_t end = text_.find('"', at_);
        if (end == std::string::npos)
            throw std::runtime_error("unterminated string");
        std::string s = text_.substr(at_, end - at_);
        if (s.find('\\') != std::string::npos)
            throw std::runtime_error("escape in a string");
        at_ = end + 1;
        return s;
    }
    // Recursive descent: the first character after blanks chooses the branch, and arrays and
    // objects call this method again for what they hold.
    json_value value()
    {
        json_value v;
        if (next_is('"')) {
            v.text = string();
        } else if (next_is('[')) {
            v.kind = json_value::array;
            expect('[');
            // The empty array is handled first, because the loop reads a value before it looks for
            // a comma. The comma expression in the loop's condition takes the comma, after which a
            // value must follow: "[1,]" throws.
            if (!next_is(']'))
                do
                    v.items.push_back(value());
                while (next_is(',') && (++at_, true));
            expect(']');
        } else if (next_is('{')) {
            v.kind = json_value::object;
            expect('{');
            if (!next_is('}'))
                do {
                    const std::string key = string();
                    expect(':');
                    // emplace reports a key already there; without the check a repeated key would
                    // be dropped silently.
                    if (!v.members.emplace(key, value()).second)
                        throw std::runtime_error("repeated key " + key);
                } while (next_is(',') && (++at_, true));
            expect('}');
        } else {
            v.kind = json_value::number;
            const std::size_t start = at_;
            // Collects the characters a number can have and does not check their order;
            // reads_back_as leaves that to MPFR. Words such as null or true match nothing here and
            // throw below.
            while (at_ < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[at_])) ||
                                          std::strchr("+-.eE", text_[at_]) != nullptr))
                ++at_;
            if (at_ == start)
                throw std::runtime_error("no JSON value at " + std::to_string(at_));
            v.text = text_.substr(start, at_ - start);
        }
        return v;
    }

    const std::string& text_;
    // Index of the next character not yet taken.
    std::size_t at_ = 0;
};

inline json_value parsed_json(const std::string& text)
{
    return json_reader(text).document();
}

// Whether text, read by MPFR at 4096 bits, is x bit for bit (signs of zero
// included); "inf", "-inf" and "nan" stand for themselves.
inline ::testing::AssertionResult reads_back_as(const std::string& text, const hp_float& x)
{
    namespace mp = boost::multiprecision;
    bool equal = false;
    // Special values go by their text: mpfr_equal_p is false for two NaNs and takes +0 and -0 as
    // equal, so it could not check them.
    if (mp::isnan(x) || mp::isinf(x) || x == 0) {
        const std::string sign = x.backend().sign() && !mp::isnan(x) ? "-" : "";
        // Zero may be printed with any number of digits, such as "0.00e+00", but a negative zero
        // must start with "-0".
        equal = mp::isnan(x)   ? text == "nan"
                : mp::isinf(x) ? text == sign + "inf"
                               : text.rfind(sign + "0", 0) == 0 && std::strtod(text.c_str(), nullptr) == 0;
    } else {
        mpfr_t read, original;
        mpfr_init2(read, 4096);
        // mpfr_set_str returns 0 when the whole text is a valid number, so stray characters after
        // it fail the comparison. The precision of 4096 bits must equal that of hp_float, or the
        // reading would round differently.
        equal = mpfr_set_str(read, text.c_str(), 10, MPFR_RNDN) == 0;
        mpfr_bridge::view(original, x);
        equal = equal && mpfr_equal_p(read, original);
        // read was given memory by mpfr_init2 and must be cleared; original was set up by view and
        // is not cleared here.
        mpfr_clear(read);
    }
    if (equal)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "'" << text.substr(0, 50) << "...' is not the library's value";
}

inline ::testing::AssertionResult rows_read_back_as(const json_value& rows, const hp_matrix& m)
{
    // Sizes are compared before elements, which keeps the indices below in range for both sides.
    if (rows.items.size() != m.size())
        return ::testing::AssertionFailure() << rows.items.size() << " rows, not " << m.size();
    for (std::size_t i = 0; i < m.size(); ++i) {
        if (rows.items[i].items.size() != m[i].size())
            return ::testing::AssertionFailure() << "row " << i << " has " << rows.items[i].items.size();
        for (std::size_t j = 0; j < m[i].size(); ++j)
            if (auto r = reads_back_as(rows.items[i].items[j].text, m[i][j]); !r)
                return r << " at (" << i << ", " << j << ")";
    }
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult values_read_back_as(const json_value& values, const hp_vector& v)
{
    if (values.items.size() != v.size())
        return ::testing::AssertionFailure() << values.items.size() << " values, not " << v.size();
    for (std::size_t i = 0; i < v.size(); ++i)
        if (auto r = reads_back_as(values.items[i].text, v[i]); !r)
            return r << " at " << i;
    return ::testing::AssertionSuccess();
}

// Each value exactly in hexadecimal, "%Ra": the file a user with exact data writes.
inline std::string exact_matrix_file(const hp_matrix& m)
{
    std::string text;
    for (const hp_vector& row : m) {
        for (const hp_float& x : row) {
            mpfr_t v;
            mpfr_bridge::view(v, x);
            char* s = nullptr;
            // Without a precision "%Ra" prints as many hexadecimal digits as the value needs, so
            // nothing is rounded. MPFR allocates the text, and mpfr_free_str must release it.
            mpfr_asprintf(&s, "%Ra ", v);
            text += s;
            mpfr_free_str(s);
        }
        text += "\n";
    }
    return text;
}

// A fresh directory for the files of one test, removed with it.
class scratch_directory {
public:
    scratch_directory()
    {
        // mkdtemp needs the six X at the end and overwrites them in place, so pattern holds the
        // real name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "svd-batch-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    // Runs also when an assertion has ended the test early.
    ~scratch_directory() { std::filesystem::remove_all(path_); }
    // A copy would remove the same directory a second time, perhaps while the other object still
    // uses it.
    scratch_directory(const scratch_directory&) = delete;
    scratch_directory& operator=(const scratch_directory&) = delete;

    // Joins names and creates nothing; an empty name gives the directory itself.
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::string write(const std::string& name, const std::string& text) const
    {
        // The stream is a temporary that closes at the semicolon, so the text is in the file
        // before its path is returned.
        std::ofstream(file(name), std::ios::binary) << text;
        return file(name);
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> all;
        for (const auto& e : std::filesystem::directory_iterator(path_))
            all.push_back(e.path().filename().string());
        // The order of a directory_iterator is unspecified; sorting makes lists comparable.
        std::sort(all.begin(), all.end());
        return all;
    }

private:
    std::filesystem::path path_;
};

inline std::string contents(const std::string& path)
{
    // A file that cannot be opened yields an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A NumPy .npy file as NumPy writes it: the magic, the version, the header's
// length, the dictionary padded with blanks to a multiple of 64 bytes and
// ended by a line end, then data as given.
inline std::string npy_file(const std::string& dictionary, const std::string& data, int version = 1)
{
    // Six bytes of magic, two of version, then the header's length in two bytes for version 1 and
    // in four for the others.
    const std::size_t prelude = version == 1 ? 10 : 12;
    std::string header = dictionary;
    // The 1 counts the line end. A dictionary of 57 characters gives 10 + 57 + 1 = 68, 4 past a
    // multiple of 64, so 60 blanks follow and the data starts at byte 128. The outer remainder
    // turns 64 blanks into none when the size already fits.
    header += std::string((64 - (prelude + header.size() + 1) % 64) % 64, ' ') + "\n";
    std::string file = std::string("\x93NUMPY", 6) + static_cast<char>(version) + '\0';
    // Writes the length with its low byte first: 118 becomes 0x76, 0x00 in version 1.
    for (std::size_t k = 0; k < prelude - 8; ++k)
        file += static_cast<char>((header.size() >> (8 * k)) & 0xff);
    return file + header + data;
}

// shape is the text of a Python tuple, copied as it stands, so tests can also ask for shapes that
// are no matrix.
inline std::string npy_dictionary(const std::string& descr, const std::string& shape, bool fortran_order = false)
{
    return "{'descr': '" + descr + "', 'fortran_order': " + (fortran_order ? "True" : "False") +
           ", 'shape': " + shape + ", }";
}

// Each value as 8 little-endian bytes.
template <typename T>
std::string little_endian_bytes(std::initializer_list<T> values)
{
    static_assert(sizeof(T) == 8);
    std::string bytes;
    for (const T v : values) {
        // memcpy gives the bits of a double or an integer alike. Shifting them out from the low
        // end makes the order of bytes independent of the machine: 1.0 becomes six zero bytes,
        // then 0xF0 and 0x3F.
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int k = 0; k < 8; ++k)
            bytes += static_cast<char>((bits >> (8 * k)) & 0xff);
    }
    return bytes;
}

} // namespace batch_testing
