// read_matrix -- the shape, then the 4096-bit entries, of a plain, MatrixMarket or .npy matrix file
#include "matrix_reading.hpp"

#include "batch_failure.hpp"
#include "linalg.hpp"
#include "npy_reading.hpp"
#include "number_parsing.hpp"
#include "quoted_token.hpp"

#include <algorithm>
#include <cctype>
#include <limits>

namespace {

// Joins name, line and column into the "NAME:LINE:COLUMN: what" form and throws, so control never
// comes back. Callers rely on that: the code behind a refused condition indexes words and shapes
// as if the condition were settled. Both positions are expected to be counted from 1 already,
// which is why callers add 1 to byte indices.
[[noreturn]] void refuse(const std::string& name, std::uint64_t line, std::uint64_t column,
                         const std::string& what)
{
    throw batch_failure(EX_DATAERR, name + ":" + std::to_string(line) + ":" +
                                        std::to_string(column) + ": " + what);
}

std::string entries_text(std::uint64_t count)
{
    return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

// The line ends are not in this set because line_reader has already cut them off. has_entry spells
// out the same four characters and must be kept in step.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

// The text line by line, with the position of each line's start. A line
// ends at "\n", "\r\n" or a lone "\r": a file with the line ends of old Mac
// systems would otherwise read as a single row.
class line_reader {
public:
    explicit line_reader(std::string_view text) : text_(text) {}

    // Gives the next line as a view into the text, without its line end, or returns false and
    // leaves the caller's view untouched. end_position relies on that: after its loop the view
    // still holds the last line. A line end at the very end of the text opens no further empty
    // line.
    bool next(std::string_view& line)
    {
        if (at_ >= text_.size())
            return false;
        start_ = at_;
        // With no line end left, find_first_of gives npos, and the minimum turns that into the end
        // of the text. The last line thus needs no line end of its own.
        const std::size_t end = std::min(text_.find_first_of("\r\n", at_), text_.size());
        line = text_.substr(at_, end - at_);
        at_ = end + 1;
        // A "\r\n" pair counts as one line end. Without this step the "\n" would come back as an
        // empty line of its own and every later line number would be too high.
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
    // Where the next line begins. It may lie one past the size of the text after a last line
    // without a line end, so next compares with >= before it uses it.
    std::size_t at_ = 0;
    // Where the line handed out last begins; adding an index within that line gives an offset into
    // the whole text.
    std::size_t start_ = 0;
    std::uint64_t number_ = 0;
};

// The blank-separated words of a line.
std::vector<std::pair<std::size_t, std::size_t>> words_of(std::string_view line)
{
    // Each pair is the start within the line and the length: "  3 4" gives (2, 1) and (4, 1). A
    // line of blanks gives no pair, since the last run of blanks leaves k equal to start.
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
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has. The casts to unsigned char are needed because std::tolower is undefined for
    // negative values other than EOF.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Accepts decimal digits alone, with no sign, blank or point. On failure value may hold a part of
// the number, so it is of use only after true.
bool parse_size(std::string_view word, std::uint64_t& value)
{
    if (word.empty())
        return false;
    value = 0;
    for (const char c : word) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. The maximum ends in ...1615: after
        // 1844674407370955161 a digit 5 still passes, as (max - 5) / 10 is that very number, while
        // a digit 6 lowers the limit by one and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return false;
        value = value * 10 + digit;
    }
    return true;
}

// Whether every token parses as no number at all: a row of column names.
bool names_columns(std::string_view text, const std::vector<matrix_entry_position>& entries, std::size_t count)
{
    // Only the parse result matters; x is a place for the value. A NaN, an infinity or a number
    // out of range counts as a number here, so one of them is enough to return false. The entries
    // must hold at least count positions, the first row's.
    hp_float x;
    for (std::size_t k = 0; k < count; ++k)
        if (parse_number(text.substr(entries[k].offset, entries[k].length), x) !=
            number_parse_result::not_a_number)
            return false;
    return true;
}

std::string header_hint(std::uint64_t line)
{
    return "; if line " + std::to_string(line) + " names the columns, --header skips it";
}

// The words of a header row, split at blanks and commas: whether one is no number.
bool holds_a_name(std::string_view line)
{
    // A word inside a comment must not make a row of numbers pass for a header, so the line is cut
    // at "#" first.
    line = line.substr(0, std::min(line.find('#'), line.size()));
    hp_float x;
    std::size_t k = 0;
    while (k < line.size()) {
        const std::size_t start = k;
        while (k < line.size() && !is_blank(line[k]) && line[k] != ',')
            ++k;
        if (k > start && parse_number(line.substr(start, k - start), x) == number_parse_result::not_a_number)
            return true;
        // Steps over the blank or comma that ended the word. Commas are not checked for order, so
        // a header such as "a,,b" is accepted although a row of numbers would be refused for it.
        ++k;
    }
    return false;
}

bool has_entry(std::string_view line)
{
    // A comma counts as the start of an entry here: a line holding nothing but "," is not skipped
    // but goes on to plain_tokens, which reports the comma.
    const std::size_t k = std::min(line.find_first_not_of(" \t\v\f"), line.size());
    return k < line.size() && line[k] != '#';
}

// The entries of one plain line, up to its first comma fault, if any.
struct plain_line {
    std::vector<std::pair<std::size_t, std::size_t>> tokens;  // start, length
    std::size_t end = 0;                                       // where the entries end: line end or "#"
    std::size_t fault_column = 0;                              // 0 when the commas are right
    std::string fault;
};

// Walks the line once, with entry_last telling whether a comma may come next. Blanks alone
// separate entries too, so "1 2,3" gives three tokens. The walk stops at the first comma fault,
// hence every token returned lies before it, and end is set only when the line was read through.
plain_line plain_tokens(std::string_view line)
{
    plain_line tokens;
    bool entry_last = false;  // an entry since the line start or the last comma
    std::size_t k = 0;
    for (;;) {
        while (k < line.size() && is_blank(line[k]))
            ++k;
        if (k == line.size() || line[k] == '#') {
            // Reports a comma left open at the end, as in "1,2,". With no token there can be no
            // open comma, because a comma before the first entry has already returned below.
            if (!tokens.tokens.empty() && !entry_last) {
                tokens.fault_column = k + 1;
                tokens.fault = "a number must follow the comma";
            }
            tokens.end = k;
            return tokens;
        }
        if (line[k] == ',') {
            // In "1,,2" the first comma clears entry_last and the second, at index 2, is reported
            // as column 3.
            if (!entry_last) {
                tokens.fault_column = k + 1;
                tokens.fault = "a number must come before the comma";
                return tokens;
            }
            entry_last = false;
            ++k;
            continue;
        }
        const std::size_t start = k;
        // A "#" ends an entry even without a blank before it, so "3#x" gives the entry "3".
        while (k < line.size() && !is_blank(line[k]) && line[k] != ',' && line[k] != '#')
            ++k;
        tokens.tokens.emplace_back(start, k - start);
        entry_last = true;
    }
}

// Appends a plain line's entries as the next row: all faults of the line, in
// the order of its bytes, and a row count that differs from the first row's.
void add_plain_row(std::string_view text, const line_reader& lines, std::string_view line, const std::string& name,
                   std::uint64_t first_row_line, matrix_layout& layout)
{
    const plain_line row = plain_tokens(line);
    const std::size_t count = row.tokens.size();
    // Evaluated only when a ragged row is being refused, since it parses the first row's tokens
    // again. That row is the first cols elements of layout.entries.
    const auto hint = [&] {
        return names_columns(text, layout.entries, layout.cols) ? header_hint(first_row_line) : "";
    };
    // Looks for a surplus entry ahead of the comma fault, so that the earlier one is reported.
    // With 3 columns, "1,2,3,4,,5" is refused at column 7, where the 4 stands, and not at the
    // second comma in column 9.
    if (layout.rows > 0 && count > layout.cols &&
        (row.fault_column == 0 || row.tokens[layout.cols].first < row.fault_column))
        refuse(name, lines.number(), row.tokens[layout.cols].first + 1,
               "ragged rows: this row has more than the " + entries_text(layout.cols) + " of line " +
                   std::to_string(first_row_line) + hint());
    // Must come before the test for too few entries: a comma fault cuts the token list short, and
    // the row would be called ragged instead.
    if (row.fault_column > 0)
        refuse(name, lines.number(), row.fault_column, row.fault);
    // Points to where the missing entry would have stood. With 3 columns, "4 5 # x" is refused at
    // column 5, the "#".
    if (layout.rows > 0 && count < layout.cols)
        refuse(name, lines.number(), row.end + 1,
               "ragged rows: this row has " + entries_text(count) + ", line " + std::to_string(first_row_line) +
                   " has " + std::to_string(layout.cols) + hint());
    for (std::size_t c = 0; c < count; ++c) {
        matrix_entry_position entry;
        entry.offset = lines.start() + row.tokens[c].first;
        entry.length = row.tokens[c].second;
        entry.line = lines.number();
        entry.column = row.tokens[c].first + 1;
        entry.row = layout.rows;
        entry.col = c;
        layout.entries.push_back(entry);
    }
    // The first row fixes the number of columns for all that follow. It is at least 1, because
    // plain_layout passes on only lines that has_entry accepts and a lone comma has been refused
    // above.
    if (layout.rows == 0)
        layout.cols = count;
    ++layout.rows;
}

matrix_layout plain_layout(std::string_view text, const std::string& name, bool header_row)
{
    matrix_layout layout;
    line_reader lines(text);
    std::string_view line;
    std::uint64_t first_row_line = 0;
    while (lines.next(line)) {
        if (!has_entry(line))
            continue;
        // Only the first line with an entry is taken as the header. Clearing the flag makes the
        // next such line the first row of numbers, whose own line number then appears in the
        // ragged-row messages.
        if (header_row) {
            if (!holds_a_name(line))
                refuse(name, lines.number(), 1, "--header: this row holds numbers, not the names of columns");
            header_row = false;
            continue;
        }
        if (layout.rows == 0)
            first_row_line = lines.number();
        add_plain_row(text, lines, line, name, first_row_line, layout);
    }
    // Reached by an empty text, by one of blanks and comments alone, and by a header row with
    // nothing under it.
    if (layout.rows == 0) {
        const auto [line_number, column] = lines.end_position();
        refuse(name, line_number, column, "empty matrix: the file holds no entry");
    }
    return layout;
}

// "%%MatrixMarket matrix array real general": its words in any case.
void read_matrix_market_banner(std::string_view line, const std::string& name, matrix_layout& layout)
{
    const auto banner = words_of(line);
    const auto word = [&](std::size_t k) { return line.substr(banner[k].first, banner[k].second); };
    const auto column = [&](std::size_t k) { return banner[k].first + 1; };
    // The count is tested first, since word and column index the banner without a check. As refuse
    // does not return, the tests below can use words 1 to 4 freely.
    if (banner.size() != 5 || !equal_ignoring_case(word(0), "%%MatrixMarket"))
        refuse(name, 1, 1,
               "the MatrixMarket banner must read '%%MatrixMarket matrix array real general' "
               "(or symmetric)");
    if (!equal_ignoring_case(word(1), "matrix"))
        refuse(name, 1, column(1), "only MatrixMarket matrix files are read");
    if (!equal_ignoring_case(word(2), "array"))
        refuse(name, 1, column(2), "only the MatrixMarket array format is read, not " + quoted_token(word(2)));
    layout.integers = equal_ignoring_case(word(3), "integer");
    if (!equal_ignoring_case(word(3), "real") && !layout.integers)
        refuse(name, 1, column(3),
               "only real or integer MatrixMarket entries are read, not " + quoted_token(word(3)));
    layout.symmetric = equal_ignoring_case(word(4), "symmetric");
    if (!layout.symmetric && !equal_ignoring_case(word(4), "general"))
        refuse(name, 1, column(4),
               "only general or symmetric MatrixMarket matrices are read, not " + quoted_token(word(4)));
}

// Comments, then the line "rows columns".
void read_matrix_market_size(line_reader& lines, const std::string& name, matrix_layout& layout)
{
    std::string_view line;
    std::vector<std::pair<std::size_t, std::size_t>> size_words;
    for (;;) {
        if (!lines.next(line)) {
            const auto [line_number, column] = lines.end_position();
            refuse(name, line_number, column,
                   "the file ends inside the MatrixMarket header, before the line 'rows columns'");
        }
        // Only a "%" in the first column makes a comment. Behind a blank it is read as a word of
        // the size line and refused.
        if (!line.empty() && line[0] == '%')
            continue;
        size_words = words_of(line);
        if (!size_words.empty())
            break;
    }
    const std::uint64_t size_line = lines.number();
    const std::uint64_t column = size_words[0].first + 1;
    const auto word = [&](std::size_t k) { return line.substr(size_words[k].first, size_words[k].second); };
    if (size_words.size() != 2 || !parse_size(word(0), layout.rows) || !parse_size(word(1), layout.cols))
        refuse(name, size_line, column, "the MatrixMarket size line must hold two counts: rows and columns");
    const std::string shape = std::to_string(layout.rows) + " x " + std::to_string(layout.cols);
    // A zero must be refused here, because the entry reader finds the end of a column by counting
    // row up to layout.rows, which it could not reach from 1.
    if (layout.rows == 0 || layout.cols == 0)
        refuse(name, size_line, column, "empty matrix: " + shape);
    if (layout.symmetric && layout.rows != layout.cols)
        refuse(name, size_line, column, "a symmetric matrix must be square, not " + shape);
}

// Entries column after column; a symmetric file's column j starts at row j.
// The count is compared with the entries as they come, never allocated ahead.
void read_matrix_market_entries(line_reader& lines, const std::string& name, matrix_layout& layout)
{
    const std::string shape = std::to_string(layout.rows) + " x " + std::to_string(layout.cols) + " matrix";
    std::string_view line;
    std::uint64_t row = 0, col = 0;
    bool complete = false;
    while (lines.next(line)) {
        if (!line.empty() && line[0] == '%')
            continue;
        for (const auto& [start, length] : words_of(line)) {
            // Tested before the entry is stored, so the first surplus word is refused at its own
            // position. Blank lines and comments after the last entry are still accepted.
            if (complete)
                refuse(name, lines.number(), start + 1, "more entries than the " + shape + " holds");
            matrix_entry_position entry;
            entry.offset = lines.start() + start;
            entry.length = length;
            entry.line = lines.number();
            entry.column = start + 1;
            entry.row = row;
            entry.col = col;
            layout.entries.push_back(entry);
            // Moves on to the next cell. A symmetric 3 x 3 file fills (0,0), (1,0), (2,0), (1,1),
            // (2,1), (2,2): when row reaches 3, col goes up by one and row restarts at col. The
            // sixth entry brings col to 3, which completes the matrix.
            if (++row == layout.rows) {
                ++col;
                row = layout.symmetric ? col : 0;
                complete = col == layout.cols;
            }
        }
    }
    if (!complete) {
        const auto [line_number, column] = lines.end_position();
        refuse(name, line_number, column,
               "the file ends after " + entries_text(layout.entries.size()) + " of the " + shape);
    }
}

matrix_layout matrix_market_layout(std::string_view text, const std::string& name)
{
    matrix_layout layout;
    layout.kind = matrix_layout::file_kind::matrix_market;
    // One reader serves all three steps by reference, each going on at the line after the one the
    // previous step stopped at. The order is fixed as well: the size check needs the symmetric
    // flag from the banner, and the entries need the shape.
    line_reader lines(text);
    std::string_view line;
    lines.next(line);
    read_matrix_market_banner(line, name, layout);
    read_matrix_market_size(lines, name, layout);
    read_matrix_market_entries(lines, name, layout);
    return layout;
}

matrix_layout text_layout(std::string_view text, const std::string& name, const matrix_reading_options& options)
{
    // Only the first 14 characters decide. A file that starts with them but has a faulty banner is
    // refused as MatrixMarket and not read as plain rows. A shorter text simply compares unequal.
    if (!equal_ignoring_case(text.substr(0, 14), "%%MatrixMarket"))
        return plain_layout(text, name, options.header_row);
    if (options.header_row)
        throw batch_failure(EX_USAGE, "--header: " + name + " is a MatrixMarket file, which has no row of "
                                                            "column names to skip");
    return matrix_market_layout(text, name);
}

// The message for the k-th entry's fault; a row of column names that no
// --header skipped is said to be one.
std::string entry_fault_message(std::string_view text, const matrix_layout& layout, std::size_t k,
                        const std::vector<number_parse_result>& results)
{
    const matrix_entry_position& e = layout.entries[k];
    const std::string token = quoted_token(text.substr(e.offset, e.length));
    switch (results[k]) {
    case number_parse_result::nan:
        return "NaN is no matrix entry: " + token;
    case number_parse_result::infinity:
        return "infinity is no matrix entry: " + token;
    case number_parse_result::out_of_range:
        return token + " is beyond the range of 4096-bit numbers, 2^-16382 to 2^16384 in magnitude";
    case number_parse_result::not_an_integer:
        return token + " is no integer, as the MatrixMarket field 'integer' requires";
    default:
        break;
    }
    // Names over a row that holds a number.
    const auto first = results.begin();
    const auto cols = static_cast<std::ptrdiff_t>(layout.cols);
    const bool names = layout.kind == matrix_layout::file_kind::plain && e.row == 0 && layout.rows > 1 &&
                       std::all_of(first, first + cols,
                                   [](number_parse_result r) { return r == number_parse_result::not_a_number; }) &&
                       std::find(first + cols, first + 2 * cols, number_parse_result::ok) != first + 2 * cols;
    return token + " is not a number" + (names ? header_hint(e.line) : "");
}

} // namespace

matrix_layout read_matrix_layout(std::string_view text, const std::string& name,
                                 const matrix_reading_options& options)
{
    if (is_npy(text)) {
        if (options.header_row)
            throw batch_failure(EX_USAGE, "--header: " + name + " is a .npy file, which has no row of column "
                                                                "names to skip");
        return npy_layout(text, name);
    }
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    const std::size_t skipped = text.substr(0, 3) == byte_order_mark ? byte_order_mark.size() : 0;
    matrix_layout layout = text_layout(text.substr(skipped), name, options);
    // The layout was made from the text behind the mark, but read_matrix_entries gets the whole
    // text, so each offset moves on by 3. Lines and columns stay as they are.
    for (matrix_entry_position& e : layout.entries)
        e.offset += skipped;
    return layout;
}

// The text must be the same bytes the layout was read from, mark included, since the entries are
// offsets into it. The shape has been matched with the entries before, so each position has a cell
// in m.
hp_matrix read_matrix_entries(std::string_view text, const matrix_layout& layout,
                              const std::string& name)
{
    if (layout.kind == matrix_layout::file_kind::npy)
        return npy_entries(text, layout, name);
    hp_matrix m(layout.rows, hp_vector(layout.cols));
    const std::size_t count = layout.entries.size();
    std::vector<number_parse_result> results(count);
    // Each entry is converted by one thread into its own cell; a symmetric
    // file's mirror cells are filled afterwards from the converted ones.
    // Converting an entry costs about a 4096-bit multiply-add, more for long
    // ones: a small matrix is read without opening a team.
    const bool in_parallel = worth_a_parallel_region(count + text.size() / 512);
#pragma omp parallel for schedule(dynamic, 8) if (in_parallel)
    for (std::size_t k = 0; k < count; ++k) {
        const matrix_entry_position& e = layout.entries[k];
        const std::string_view token = text.substr(e.offset, e.length);
        hp_float& cell = m[e.row][e.col];
        results[k] = layout.integers ? parse_integer(token, cell) : parse_number(token, cell);
    }
    // Runs after the region and in the order of the text, so the fault reported is the first one
    // in the file, whichever thread met it.
    for (std::size_t k = 0; k < count; ++k)
        if (results[k] != number_parse_result::ok)
            refuse(name, layout.entries[k].line, layout.entries[k].column,
                   entry_fault_message(text, layout, k, results));
    // Comes after the check of results, so that only converted cells are mirrored.
    if (layout.symmetric)
        for (const matrix_entry_position& e : layout.entries)
            m[e.col][e.row] = m[e.row][e.col];
    return m;
}

hp_matrix read_matrix(std::string_view text, const std::string& name)
{
    return read_matrix_entries(text, read_matrix_layout(text, name), name);
}
