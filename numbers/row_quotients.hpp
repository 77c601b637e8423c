// The IFMA kernel of row_quotients, for the tests of its rounding test.
#pragma once

#include "ifma_product.hpp"

#include <cstdint>

namespace row_quotients {

// The significands of a_l / b for eight lanes: a's digits in lanes (the
// layout of lane_products::lane_numbers), reciprocal the padded digits of a
// divisor. upper_binade marks the lanes with A >= B (after rounding), declined
// those whose rounding the truncated product cannot decide.
void ifma_rounded_quotients(lane_products::rounded_lanes& r, const std::uint64_t (*a)[lane_products::lanes],
                            const std::uint64_t* reciprocal);

} // namespace row_quotients
