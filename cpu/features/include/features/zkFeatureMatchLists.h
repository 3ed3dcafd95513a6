#pragma once

#include <geometry/zkFeature.h>
#include <geometry/zkPointainer.h>

#include <memory>
#include <vector>

namespace Zelkor::Geomkit {

// Per-worker lists of new matches.
using FeatureMatchList = std::vector<std::unique_ptr<FeatureMatch>>;

// A new match of two features; golden (the user flag) when either feature is on a golden track.
inline std::unique_ptr<FeatureMatch> makeFeatureMatch(Feature* first, Feature* second, float score)
{
    auto match = std::make_unique<FeatureMatch>();
    match->first = first;
    match->second = second;
    match->score = score;
    match->user = first->getIsGolden() || second->getIsGolden();
    return match;
}

// Moves the matches of per-worker lists to the end of an owning list, in worker order.
inline void joinLists(std::vector<FeatureMatchList>& lists, Pointainer<FeatureMatch>& output)
{
    for (FeatureMatchList& list : lists) {
        output.reserve(output.size() + list.size());
        for (std::unique_ptr<FeatureMatch>& match : list)
            output.push_back(match.release());
        list.clear();
    }
}

} // namespace Zelkor::Geomkit
