// read_matrix -- the shape, then the 4096-bit entries, of a plain or MatrixMarket matrix file
#include "matrix_reading.hpp"

#include "batch_failure.hpp"
#include "number_parsing.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

namespace {

// Ends the reading with a message such as "a.txt:3:7: what". Callers rely on it not returning: the
// checks go on without an else, and the switch in read_matrix_entries has no breaks.
[[noreturn]] void refuse(const std::string& name, std::uint64_t line, std::uint64_t column,
                         const std::string& what)
{
    throw batch_failure(EX_DATAERR, name + ":" + std::to_string(line) + ":" +
                                        std::to_string(column) + ": " + what);
}

// A token as a message may quote it: at most 40 bytes, unprintable bytes as "?".
std::string quoted(std::string_view token)
{
    std::string text = "'";
    for (std::size_t k = 0; k < token.size() && k < 40; ++k) {
        // std::isprint is defined only for unsigned char values and EOF, so a byte above 127 must
        // not arrive as a negative char.
        const unsigned char c = token[k];
        text += std::isprint(c) ? static_cast<char>(c) : '?';
    }
    return text + (token.size() > 40 ? "...'" : "'");
}

std::string entries_text(std::uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// The text line by line, with the position of each line's start. A line
// ends at "\n", "\r\n" or a lone "\r": a file with the line ends of old Mac
// systems would otherwise read as a single row.
class line_reader {
public:
    // Only a view is kept: the text must outlive the reader and the lines it hands out.
    explicit line_reader(std::string_view text) : text_(text) {}

    // Hands out the next line without its line end, or returns false at the end of the text and
    // leaves line as it was. "a\n\nb" gives "a", "" and "b"; a line end at the very end adds no
    // empty line.
    bool next(std::string_view& line)
    {
        if (at_ >= text_.size())
            return false;
        start_ = at_;
        // Without a further line end the search yields npos, which the minimum turns into the
        // text's size. at_ then lies one past the size, which the test at the top also takes as
        // the end.
        const std::size_t end = std::min(text_.find_first_of("\r\n", at_), text_.size());
        line = text_.substr(at_, end - at_);
        at_ = end + 1;
        // The pair counts as one line end. Taken as two, it would put an empty line after each
        // real one and spoil the line numbers in messages.
        if (end + 1 < text_.size() && text_[end] == '\r' && text_[end + 1] == '\n')
            ++at_;
        ++number_;
        return true;
    }

    std::uint64_t number() const { return number_; }
    std::size_t start() const { return start_; }

    // Where a message about the end of the text points: behind its last byte,
    // on a line of its own when the text ends with a line end.
    std::pair<std::uint64_t, std::uint64_t> end_position() const
    {
        line_reader all(text_);
        std::string_view line;
        while (all.next(line)) {
        }
        if (text_.empty())
            return {1, 1};
        const char last = text_.back();
        if (last == '\n' || last == '\r')
            return {all.number() + 1, 1};
        return {all.number(), line.size() + 1};
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t start_ = 0;
    std::uint64_t number_ = 0;
};

// The blank-separated words of a line.
std::vector<std::pair<std::size_t, std::size_t>> words_of(std::string_view line)
{
    // Each word is a pair of offset and length within the line, so that messages can derive a
    // column from it: "  3 4" gives (2, 1) and (4, 1).
    std::vector<std::pair<std::size_t, std::size_t>> words;
    std::size_t k = 0;
    while (k < line.size()) {
        while (k < line.size() && is_blank(line[k]))
            ++k;
        const std::size_t start = k;
        while (k < line.size() && !is_blank(line[k]))
            ++k;
        if (k > start)
            words.emplace_back(start, k - start);
    }
    return words;
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

bool parse_size(std::string_view word, std::uint64_t& value)
{
    // Digits only: a sign, a point or an empty word is refused. On false, value may hold the
    // digits read so far.
    if (word.empty())
        return false;
    value = 0;
    for (const char c : word) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, since unsigned overflow would wrap unnoticed. With
        // 1844674407370955161 read, a further digit 5 just reaches the maximum and passes, while a
        // 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// Walks each line once with k, recording where entries stand without checking that they are
// numbers. The first line with an entry sets the column count for the rest. layout.rows is also
// the index of the current row, so it is raised only when a row is complete.
matrix_layout plain_layout(std::string_view text, const std::string& name)
{
    matrix_layout layout;
    line_reader lines(text);
    std::string_view line;
    std::uint64_t first_row_line = 0;
    while (lines.next(line)) {
        std::uint64_t in_row = 0;
        bool entry_last = false;  // an entry since the line start or the last comma
        std::size_t k = 0;
        for (;;) {
            while (k < line.size() && is_blank(line[k]))
                ++k;
            // A comma still waiting for its number is refused here, as in "1, 2,". A line that is
            // blank or only a comment has no entry yet and passes.
            if (k == line.size() || line[k] == '#') {
                if (in_row > 0 && !entry_last)
                    refuse(name, lines.number(), k + 1, "a number must follow the comma");
                break;
            }
            if (line[k] == ',') {
                // Catches a comma at the start of a line as well as a second one in a row: "1,,2"
                // is refused at column 3.
                if (!entry_last)
                    refuse(name, lines.number(), k + 1, "a number must come before the comma");
                entry_last = false;
                ++k;
                continue;
            }
            const std::size_t start = k;
            // A "#" ends the entry even without a blank before it, so "3#x" holds the entry 3.
            while (k < line.size() && !is_blank(line[k]) && line[k] != ',' && line[k] != '#')
                ++k;
            // In the first row cols is still 0 and means nothing, hence the test of rows. Later
            // rows are refused at their first surplus entry, before it is stored.
            if (layout.rows > 0 && in_row == layout.cols)
                refuse(name, lines.number(), start + 1,
                       "ragged rows: this row has more than the " + entries_text(layout.cols) +
                           " of line " + std::to_string(first_row_line));
            matrix_entry_position entry;
            entry.offset = lines.start() + start;
            entry.length = k - start;
            entry.line = lines.number();
            entry.column = start + 1;
            entry.row = layout.rows;
            entry.col = in_row;
            layout.entries.push_back(entry);
            ++in_row;
            entry_last = true;
        }
        // Such a line adds no row, yet the reader has counted it, so later messages still name the
        // right line.
        if (in_row == 0)
            continue;
        if (layout.rows == 0) {
            layout.cols = in_row;
            first_row_line = lines.number();
        } else if (in_row < layout.cols) {
            // k stands at the line's end or its comment, so the message points to where the next
            // entry was expected.
            refuse(name, lines.number(), k + 1,
                   "ragged rows: this row has " + entries_text(in_row) + ", line " +
                       std::to_string(first_row_line) + " has " + std::to_string(layout.cols));
        }
        ++layout.rows;
    }
    if (layout.rows == 0) {
        const auto [line_number, column] = lines.end_position();
        refuse(name, line_number, column, "empty matrix: the file holds no entry");
    }
    return layout;
}

// Reads banner, size line and entries in that order, as each stage depends on the one before: the
// banner decides symmetry, and symmetry and size together decide which cell an entry fills.
matrix_layout matrix_market_layout(std::string_view text, const std::string& name)
{
    matrix_layout layout;
    line_reader lines(text);
    std::string_view line;
    // The result can be ignored: read_matrix_layout calls this only for a text that begins with
    // the banner's first word, so there is a first line.
    lines.next(line);
    const auto banner = words_of(line);
    // Neither helper checks its index, so the count of five words must be tested before they are
    // used. banner_word also looks into line by reference and is of use only until the next line
    // is read.
    auto banner_word = [&](std::size_t k) {
        return line.substr(banner[k].first, banner[k].second);
    };
    const auto banner_column = [&](std::size_t k) { return banner[k].first + 1; };
    if (banner.size() != 5 || banner_word(0) != "%%MatrixMarket")
        refuse(name, 1, 1,
               "the MatrixMarket banner must read '%%MatrixMarket matrix array real general' "
               "(or symmetric)");
    if (!equal_ignoring_case(banner_word(1), "matrix"))
        refuse(name, 1, banner_column(1), "only MatrixMarket matrix files are read");
    if (!equal_ignoring_case(banner_word(2), "array"))
        refuse(name, 1, banner_column(2),
               "only the MatrixMarket array format is read, not " + quoted(banner_word(2)));
    if (!equal_ignoring_case(banner_word(3), "real") && !equal_ignoring_case(banner_word(3), "integer"))
        refuse(name, 1, banner_column(3),
               "only real or integer MatrixMarket entries are read, not " + quoted(banner_word(3)));
    if (equal_ignoring_case(banner_word(4), "symmetric"))
        layout.symmetric = true;
    else if (!equal_ignoring_case(banner_word(4), "general"))
        refuse(name, 1, banner_column(4),
               "only general or symmetric MatrixMarket matrices are read, not " +
                   quoted(banner_word(4)));

    // Comments, then the size line.
    std::vector<std::pair<std::size_t, std::size_t>> size_words;
    // Only a "%" in the first byte makes a comment. Blank lines are passed over too, so after the
    // loop size_words holds at least one word, which the refusals below point to.
    for (;;) {
        if (!lines.next(line)) {
            const auto [line_number, column] = lines.end_position();
            refuse(name, line_number, column,
                   "the file ends inside the MatrixMarket header, before the line 'rows columns'");
        }
        if (!line.empty() && line[0] == '%')
            continue;
        size_words = words_of(line);
        if (!size_words.empty())
            break;
    }
    const std::uint64_t size_line = lines.number();
    // The order matters: the count is tested before either word is touched. The two parse_size
    // calls also store the shape in the layout.
    if (size_words.size() != 2 ||
        !parse_size(line.substr(size_words[0].first, size_words[0].second), layout.rows) ||
        !parse_size(line.substr(size_words[1].first, size_words[1].second), layout.cols))
        refuse(name, size_line, size_words[0].first + 1,
               "the MatrixMarket size line must hold two counts: rows and columns");
    if (layout.rows == 0 || layout.cols == 0)
        refuse(name, size_line, size_words[0].first + 1,
               "empty matrix: " + std::to_string(layout.rows) + " x " + std::to_string(layout.cols));
    if (layout.symmetric && layout.rows != layout.cols)
        refuse(name, size_line, size_words[0].first + 1,
               "a symmetric matrix must be square, not " + std::to_string(layout.rows) + " x " +
                   std::to_string(layout.cols));

    // Entries column after column; a symmetric file's column j starts at row j.
    // The count is compared with the entries as they come, never allocated ahead.
    std::uint64_t row = 0, col = 0;
    // Becomes true once the last cell is assigned. It makes a further word an error here and tells
    // a full matrix from a short one after the loop.
    bool complete = false;
    while (lines.next(line)) {
        if (!line.empty() && line[0] == '%')
            continue;
        // Line breaks carry no meaning among the entries: a line may hold one, several or none,
        // and only the running row and col decide the cell.
        for (const auto& [start, length] : words_of(line)) {
            if (complete)
                refuse(name, lines.number(), start + 1,
                       "more entries than the " + std::to_string(layout.rows) + " x " +
                           std::to_string(layout.cols) + " matrix holds");
            matrix_entry_position entry;
            entry.offset = lines.start() + start;
            entry.length = length;
            entry.line = lines.number();
            entry.column = start + 1;
            entry.row = row;
            entry.col = col;
            layout.entries.push_back(entry);
            if (++row == layout.rows) {
                ++col;
                // A symmetric 3 x 3 file fills (0,0), (1,0), (2,0), (1,1), (2,1), (2,2): six
                // entries. After the last one col is 3, which completes the matrix.
                row = layout.symmetric ? col : 0;
                complete = col == layout.cols;
            }
        }
    }
    if (!complete) {
        const auto [line_number, column] = lines.end_position();
        refuse(name, line_number, column,
               "the file ends after " + entries_text(layout.entries.size()) + " of the " +
                   std::to_string(layout.rows) + " x " + std::to_string(layout.cols) + " matrix");
    }
    return layout;
}

} // namespace

// The first 14 bytes decide, in exactly this spelling; with a blank in front of them the text goes
// to the plain reader.
matrix_layout read_matrix_layout(std::string_view text, const std::string& name)
{
    if (text.substr(0, 14) == "%%MatrixMarket")
        return matrix_market_layout(text, name);
    return plain_layout(text, name);
}

// The layout must come from this same text, since its entries are only offsets into it. The whole
// matrix is allocated here at once, which is why a check of its size belongs between the two
// steps.
hp_matrix read_matrix_entries(std::string_view text, const matrix_layout& layout,
                              const std::string& name)
{
    hp_matrix m(layout.rows, hp_vector(layout.cols));
    const std::size_t count = layout.entries.size();
    // The outcomes are collected because an exception must not leave an OpenMP parallel loop. The
    // serial pass afterwards also makes the reported entry the first in the text, whichever thread
    // finished first.
    std::vector<number_parse_result> results(count);
    // Each entry is converted by one thread into its own cell; a symmetric
    // file's mirror cells are filled afterwards from the converted ones.
#pragma omp parallel for schedule(dynamic, 8)
    for (std::size_t k = 0; k < count; ++k) {
        const matrix_entry_position& e = layout.entries[k];
        results[k] = parse_number(text.substr(e.offset, e.length), m[e.row][e.col]);
    }
    for (std::size_t k = 0; k < count; ++k) {
        if (results[k] == number_parse_result::ok)
            continue;
        const matrix_entry_position& e = layout.entries[k];
        const std::string token = quoted(text.substr(e.offset, e.length));
        switch (results[k]) {
        case number_parse_result::nan:
            refuse(name, e.line, e.column, "NaN is no matrix entry: " + token);
        case number_parse_result::infinity:
            refuse(name, e.line, e.column, "infinity is no matrix entry: " + token);
        case number_parse_result::out_of_range:
            refuse(name, e.line, e.column,
                   token + " is beyond the range of 4096-bit numbers, 2^-16382 to 2^16384 in magnitude");
        default:
            refuse(name, e.line, e.column, token + " is not a number");
        }
    }
    // The entry for (2,0) is copied to (0,2); a diagonal entry is assigned to itself. This must
    // wait until the conversions are done.
    if (layout.symmetric)
        for (const matrix_entry_position& e : layout.entries)
            m[e.col][e.row] = m[e.row][e.col];
    return m;
}

hp_matrix read_matrix(std::string_view text, const std::string& name)
{
    return read_matrix_entries(text, read_matrix_layout(text, name), name);
}
