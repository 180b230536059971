#pragma once

#include <optional>

#include "base/geometry_types.h"
#include "base/pixel_region.h"

namespace korvel {

// The pixels of a width x height frame that anything inside `box` (world coordinates) can
// touch when drawn through viewProjection: the box's eight corners projected, rounded out,
// with a pixel's margin against rounding, and clipped to the frame. A box that reaches to or
// behind the eye's plane has no such bound on screen: the whole frame is returned. So is it
// for no box at all (a mesh with a corner that is not finite, which can land anywhere).
PixelRegion screenRegion(const std::optional<BoundingBox>& box, const Mat4& viewProjection, int width,
                         int height);

}  // namespace korvel
