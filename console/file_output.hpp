// Whole files in and out: every output of a run is checked before the work,
// and written completely or not at all.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

// The bytes of path, or of standard input for "-". Throws batch_failure with
// EX_NOINPUT: "PATH: cannot open: reason".
std::string read_whole_input(const std::string& path);

// One output as the command line names it: the option ("--output", or empty
// for the result on standard output by default) and the file ("-" for
// standard output).
struct output_request {
    std::string option;
    std::string name;
};

// Where an output goes and how it is written.
//  - standard_output: written last, after every file is in place;
//  - replaced_file: a regular file or a new one, replaced atomically through
//    a temporary file beside it; a symlink is followed and its target
//    replaced; an existing file keeps its mode (and owner where permitted);
//  - written_through: a device, a FIFO, a socket or a descriptor of
//    /proc/self/fd (/dev/stdout): opened and written as it is.
struct output_target {
    enum class kind { standard_output, replaced_file, written_through } how = kind::standard_output;
    std::string option;
    std::string name;  // as given, for messages
    std::string path;  // what is written or replaced, symlinks followed
    bool exists = false;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    dev_t device = 0;
    ino_t inode = 0;
    std::string canonical;  // the real directory and name of a replaced file
};

// The targets of requests, each checked: a new file's directory exists and is
// writable, an existing file or device is writable and is no directory.
// Throws batch_failure with EX_IOERR ("NAME: cannot write: reason") for the
// first that cannot be written, and with EX_USAGE when two name the same file
// (the same path after symlinks, or the same device and inode).
std::vector<output_target> checked_outputs(const std::vector<output_request>& requests);

// texts[i] into targets[i], all or nothing: every replaced file is written
// and synced beside its target, then the written-through targets, then every
// file is renamed into place, and standard output comes last. When one file
// cannot be prepared, none is replaced. Throws batch_failure with EX_IOERR.
void write_outputs(const std::vector<output_target>& targets, const std::vector<std::string>& texts);

// text to standard output; EX_IOERR on failure ("standard output: ...").
void write_standard_output(std::string_view text);
