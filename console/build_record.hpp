// What a run records of the program that made it: the version, the build and
// the method, for every output format and for --version.
#pragma once

#include "decomposition.hpp"

#include <string>

// The release, "0.1".
std::string program_version();

// The git commit the program was built from ("-dirty" when its files
// differed), or "unknown" for a build outside a git checkout.
std::string build_commit();

// The name of a method of the decomposition, as --method takes it: "power"
// or "refinement".
std::string decomposition_method(svd_method method);

// Why the refinement gave way to the power method, as a phrase: "the
// refinement did not converge"; empty for svd_fallback::none.
std::string fallback_reason(svd_fallback fallback);

// --version: the version, the build, the product path in use and the compiler.
std::string version_text();
