// The singular values as an SVG picture: index i against sigma_i on a
// logarithmic scale, each value with its error bar.
#pragma once

#include "linalg.hpp"

#include <string>
#include <vector>

// A complete SVG document (UTF-8) with one mark per value, each an element of
// class "value": a dot for a positive value; for a value that is exactly
// zero, which a logarithmic scale cannot place, an open triangle pointing down
// on the bottom edge, "below the scale"; for NaN or infinity a cross on the
// top edge. Each error bar [sigma - b, sigma + b] is an element of class
// "bound"; where sigma - b <= 0 it runs down to the bottom edge without a cap
// (class "bound open"). A zero flagged in unresolved, a value the method could
// not tell from 0, is a "?" on the bottom edge instead (class "value
// unresolved"). The axes are labelled "index i" and "singular value"; a note
// under the box explains the marks on the edges.
std::string singular_value_plot(const hp_vector& values, const hp_vector& bounds,
                                const std::vector<bool>& unresolved = {});
