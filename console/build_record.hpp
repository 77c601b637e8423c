// What a run records of the program that made it: the version, the build and
// the method, for every output format and for --version.
#pragma once

#include <string>

// The release, "0.1".
std::string program_version();

// The git commit the program was built from ("-dirty" when its files
// differed), or "unknown" for a build outside a git checkout.
std::string build_commit();

// The method of the decomposition.
std::string decomposition_method();

// --version: the version, the build, the product path in use and the compiler.
std::string version_text();
