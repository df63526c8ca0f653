#pragma once

#include "BLProjection.h"
#include "BLTree.h"

namespace bl
{
// The two functions between a parameter's normalized value (0 to 1) and its
// real value in its own units. Neither clamps its input. A default pair is
// the identity both ways. Built on the main thread; calling it never
// allocates, so the audio thread may use a pair it can reach.
struct ParameterProjection
{
  Projection normalizedToReal{projections::unity};
  Projection realToNormalized{projections::unity};
};

// The pair for a description, chosen by its "units", "listitems", "log",
// "zero_thresh", "bisquare", "range" and "offset" keys. Always sets both
// functions; keeps nothing of the description.
ParameterProjection createParameterProjection(const PropertyTree& description);
}  // namespace bl
