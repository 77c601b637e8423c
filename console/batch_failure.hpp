// A refusal in batch mode: what standard error says after "svd: " and the
// exit status, in sysexits.h's terms.
#pragma once

#include <stdexcept>
#include <string>

#include <sysexits.h>

// EX_UNAVAILABLE: the matrix is well formed but this machine cannot hold its
// decomposition.
constexpr int exit_status_too_large = EX_UNAVAILABLE;

struct batch_failure : std::runtime_error {
    batch_failure(int status, const std::string& message)
        : std::runtime_error(message), exit_status(status)
    {
    }
    int exit_status;
};
