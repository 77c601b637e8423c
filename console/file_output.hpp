// Whole files in and out: a result is written completely or not at all.
#pragma once

#include <string>
#include <string_view>

// The bytes of path, or of standard input for "-". Throws batch_failure with
// EX_NOINPUT: "PATH: cannot open: reason".
std::string read_whole_input(const std::string& path);

// text into path through a temporary file in the same directory, renamed over
// path once written and synced, so that path holds the old file or the whole
// new one. Throws batch_failure with EX_IOERR: "PATH: cannot write: reason".
void write_whole_file(const std::string& path, std::string_view text);

// text to standard output; EX_IOERR on failure ("standard output: ...").
void write_standard_output(std::string_view text);
