#include "zkFeatureMatchPreview.h"

namespace Zelkor::Binoq {

bool FeatureMatchPreview::updateMatchesFromCache(B_Solver*)
{
    if (_processing.load())
        return false;
    Qv::Image::ReadWriteLock::ReadGuard guard(_lock);
    return false;
}

} // namespace Zelkor::Binoq
