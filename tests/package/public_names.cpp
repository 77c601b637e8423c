// Every public name as svd4096::NAME, in the calls that callers write today;
// compiled, never run, against the installed headers alone.
#include <svd4096/svd4096.hpp>

#include <cstdint>

// Each call is made with the argument types shown, so a signature change that no longer accepts
// one of them stops the build here.
std::uint64_t public_calls(const svd4096::hp_matrix& a) {
    const svd4096::hp_vector row = {svd4096::hp_float(1)};
    svd4096::hp_matrix s, u, v;
    svd4096::compute_svd(a, s, u, v);
    svd4096::svd_quality quality;
    svd4096::compute_svd(a, s, u, v, quality);
    // The observer must be constructible from a lambda that captures nothing and takes the state
    // by const reference. The casts to void use the fields without an unused-value warning.
    const svd4096::svd_progress_observer progress = [](const svd4096::svd_progress& state) {
        static_cast<void>(state.level);
        static_cast<void>(state.phase == svd4096::svd_phase::bounds);
    };
    svd4096::compute_svd(a, s, u, v, quality, progress);
    svd4096::svd_options options;
    options.threads = 2;
    options.start_vectors = svd4096::random_sequence(7);
    svd4096::compute_svd(a, s, u, v, quality, progress, options);
    options.method = svd4096::svd_method::refinement;
    svd4096::compute_svd(a, s, u, v, quality, progress, options);
    // Both forms of the estimate, with and without a method, must convert to the 64-bit return
    // type.
    if (quality.method == svd4096::svd_method::power && quality.fallback != svd4096::svd_fallback::none)
        return svd4096::svd_memory_estimate(a.size(), row.size(), svd4096::svd_method::refinement);
    return svd4096::svd_memory_estimate(a.size(), row.size());
}
