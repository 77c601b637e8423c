// The scalar operations of the kernels' inner loops, in two implementations
// that give the same bits: plain_ops through hp_float's own operators,
// mpfr_ops through MPFR. The kernels call scalar_ops, which
// SVD_FAST_ARITHMETIC points at one of them; the targets numbers_fast and
// numbers_plain set it for everything that links them.
//
// Every operation rounds to nearest, ties to even, at 4096 bits, once per
// arithmetic step. Both round every finite, in-range result correctly, so
// they agree there; mpfr_ops leaves the rest to Boost.
#pragma once

#ifndef SVD_FAST_ARITHMETIC
#error "SVD_FAST_ARITHMETIC comes with numbers_fast or numbers_plain: link one (or a library that links one)"
#endif

#include "numbers/mpfr_ops.hpp"
#include "numbers/plain_ops.hpp"

#if SVD_FAST_ARITHMETIC
namespace scalar_ops = mpfr_ops;
#else
namespace scalar_ops = plain_ops;
#endif

