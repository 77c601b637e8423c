// program_version, build_commit, version_text -- the build a result came from
#include "build_record.hpp"

#include "build_commit.hpp"
#include "numbers/product_backends.hpp"

#ifndef SVD_VERSION
#error "SVD_VERSION comes with the console target"
#endif

namespace {

// Supplies the words that tell which build and which method produced a result. version_text joins
// the version, the commit, the product path and the compiler into the answer to --version, while
// the other functions turn enumerators into phrases for messages and output.
std::string compiler_name()
{
#if defined(__clang__)
    // Clang defines __GNUC__ as well, so it is tested first; the other order would report a clang
    // build as GCC.
    return "clang " __clang_version__;
#elif defined(__GNUC__)
    return "GCC " __VERSION__;
#else
    return "unknown";
#endif
}

} // namespace

std::string program_version()
{
    return SVD_VERSION;
}

std::string build_commit()
{
    return SVD_BUILD_COMMIT;
}

std::string decomposition_method(svd_method method)
{
    return method == svd_method::refinement ? "refinement" : "power";
}

std::string fallback_reason(svd_fallback fallback)
{
    switch (fallback) {
    case svd_fallback::non_finite_entries:
        return "an entry is infinite or NaN";
    case svd_fallback::no_convergence:
        return "the refinement did not converge";
    case svd_fallback::check_failed:
        return "the refinement failed its final check";
    case svd_fallback::none:
        break;
    }
    // Reached for svd_fallback::none; without a default label, compilers can warn when a new
    // enumerator has no phrase.
    return "";
}

std::string version_text()
{
    // The path of the products that the decomposition's kernels form in bulk.
    const std::string path = limb_product::batched_product_backend().name;
    return "svd " + program_version() + "\nbuild: " + build_commit() + "\nproduct path: " + path +
           "\ncompiler: " + compiler_name() + "\n";
}
