#pragma once

// Saving and loading the scene (and everything it holds) as a Boost text archive.
//
// The bodies of the stored classes are defined for boost::archive::text_oarchive and text_iarchive. A
// caller that builds its own archive over a stream should prepare the stream with
// prepareArchiveStream() and pass kArchiveFlags to the archive: the stream then writes and reads NaN
// and infinity ("nan", "inf", "-inf"), which the plain text archive writes but cannot read back, so a
// scene holding a non-finite value still loads. Archives written without these settings load too.
//
// Loading a scene reads into a fresh scene and takes it over only when the whole text was read: a corrupt
// or truncated text leaves the scene as it was and throws boost::archive::archive_exception.

#include "geometry/zkFeature.h"
#include "geometry/zkScene.h"

#include <boost/archive/basic_archive.hpp>

#include <iosfwd>
#include <string>
#include <vector>

namespace Zelkor::Geomkit {

inline constexpr unsigned kArchiveFlags = boost::archive::no_codecvt;

// Gives the stream the classic locale with number facets that write and read non-finite values.
void prepareArchiveStream(std::ios& stream);

// The scene as archive text, and back. loadSceneText throws boost::archive::archive_exception for a
// corrupt text and leaves the scene unchanged.
std::string saveSceneText(const Scene& scene);
void loadSceneText(Scene& scene, const std::string& text);

// While one lives, notes every feature match whose body a load on this thread begins. The library hands a
// match to the pointer being read before reading its body, so when a text breaks off inside that body
// nobody holds the match: an archive of its own that stores matches frees, after a failed load, the noted
// matches it did not take.
class FeatureMatchLoadLog {
public:
    FeatureMatchLoadLog();
    ~FeatureMatchLoadLog();
    FeatureMatchLoadLog(const FeatureMatchLoadLog&) = delete;
    FeatureMatchLoadLog& operator=(const FeatureMatchLoadLog&) = delete;

    const std::vector<FeatureMatch*>& begun() const { return _begun; }

private:
    friend struct FeatureMatch;
    std::vector<FeatureMatch*> _begun;
    FeatureMatchLoadLog* _outer;
};

} // namespace Zelkor::Geomkit
