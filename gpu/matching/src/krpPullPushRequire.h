#pragma once

// The argument check of the pull-push entry points, in every build type.

#include "core/zkException.h"
#include "core/zkThrow.h"

namespace KRP::PictureBuilder::Detail {

using Zelkor::Base::Require;

} // namespace KRP::PictureBuilder::Detail
