#pragma once

// The fill shared by PullPush (krpPullPush.h) and PullPushFromRows (krpPullPushFromRows.h) once the coarse
// levels of the pyramid exist.

#include "bridge/krpBufferManagedImageTuple.h"
#include "bridge/krpBufferManager.h"

#include "KRP/CodeGen/Flags.h"
#include "KRP/Image/Image.h"

namespace KRP::PictureBuilder::Detail {

// The image moved so that its corner is the origin (a view sharing its pixels).
KRP::Image::Image AtOrigin(KRP::Image::Image const& image);

// Copies filled into target, by a launch where both lie on one device, else across devices.
void WriteTo(KRP::Image::Image target, KRP::Image::Image const& filled);

// Fills output from image and weights (the finest level, used from their corners at the origin, on the
// manager) over coarseWeights and coarseImages, the levels after it, finest first. With firstPullDone, level 1
// already holds the pull of the finest level and the pulls start from there. Planar copies of image and weights
// are made where their rows are not contiguous; the fill goes into a scratch image copied into output last
// where output does not take it directly (PullPush::process says when).
void FillOverCoarseLevels(KRP::Utils::BufferManagement::BufferManager& manager, KRP::Image::Image const& image,
                          KRP::Image::Image const& weights, KRP::Image::Image const& output,
                          KRP::Utils::BufferManagement::BufferManagedImageTuple const& coarseWeights,
                          KRP::Utils::BufferManagement::BufferManagedImageTuple const& coarseImages, bool firstPullDone,
                          KRP::CodeGen::Flags flags);

} // namespace KRP::PictureBuilder::Detail
