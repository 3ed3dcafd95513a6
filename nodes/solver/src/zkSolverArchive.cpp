// The text-archive form of the solver's analysis: class versions and field order of the store and its
// records, and the store's save and load.

#include "zkSolverEffectStore.h"

#include <framework/zkZYKStoreArchive.h>
#include <geometry/zkCamera.h>
#include <geometry/zkFeature.h>
#include <geometry/zkFeatureTrack.h>
#include <geometry/zkPoint3D.h>
#include <geometry/zkMatrixArchive.h>
#include <geometry/zkSceneArchive.h>

#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/set.hpp>
#include <boost/serialization/split_free.hpp>

#include <cmath>
#include <exception>
#include <unordered_set>

namespace Zelkor::Binoq {
namespace {

// What a load has read so far. Boost resolves an object reference by its number alone, so a corrupt
// text can make a pointer of one class name an object of another; every pointer read is checked here
// against the objects of its class before it is kept, and an owning list takes an object only once.
struct LoadRegistry {
    std::unordered_set<const void*> known;          // every object of the text read so far
    std::unordered_set<const void*> sceneFeatures;  // the features of the scene's cameras
    std::unordered_set<const void*> records;        // CameraFeatureMatch objects whose bodies were begun
    std::unordered_set<const void*> solves;         // FundamentalMatrixSolve objects whose bodies were begun
    std::unordered_set<const void*> owned;          // objects an owning list has taken
};
thread_local LoadRegistry* tLoad = nullptr;

[[noreturn]] void corruptText()
{
    throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error);
}

// A record or solve for an owning list: one whose body this load began (and, the pointer being read
// complete, finished), taken once.
template <class T> T* ownedObject(T* pointer, std::unordered_set<const void*> LoadRegistry::*ofClass)
{
    if (!pointer || !(tLoad->*ofClass).count(pointer) || !tLoad->owned.insert(pointer).second)
        corruptText();
    return pointer;
}

// A feature match for a record's list: a new object (no other object of the text) joining two features
// of the scene. A match refused here is freed with the others no list took.
Geomkit::FeatureMatch* checkedFeatureMatch(Geomkit::FeatureMatch* match)
{
    if (!match || tLoad->known.count(match))
        corruptText();
    if (!tLoad->sceneFeatures.count(match->first) || !tLoad->sceneFeatures.count(match->second))
        corruptText();
    tLoad->known.insert(match);
    tLoad->owned.insert(match);
    return match;
}

// Whether a feature lies on its camera's image or within the image's own size around it. A position
// farther out (or not a number) is no feature of that image but a damaged text: the alignments and
// cameras solved from it would send the views below beyond any frame.
bool nearItsCamera(const Geomkit::Feature& feature, const Geomkit::Camera& camera)
{
    const ZkRectI& box = camera.getWorkingBox();
    const double width = double(box.r) - double(box.x) + 1.0;
    const double height = double(box.t) - double(box.y) + 1.0;
    const GvVec2& p = feature.getPosition();
    return std::isfinite(p.x) && std::isfinite(p.y) && p.x >= box.x - width && p.x <= box.r + 1 + width &&
           p.y >= box.y - height && p.y <= box.t + 1 + height;
}

// Deletes the records, solves and feature matches whose bodies the load began but that no owning list
// took: those a corrupt text made somewhere else or that a check refused, and the one whose body was being
// read when the text broke off (the library has already handed that object to the pointer being read, so
// it deletes none of them).
void reclaimUnowned(const LoadRegistry& registry, const Geomkit::FeatureMatchLoadLog& matches,
                    const FundamentalMatrixSolve* singleSolve)
{
    for (Geomkit::FeatureMatch* match : matches.begun())
        if (!registry.owned.count(match))
            delete match;
    for (const void* solve : registry.solves)
        if (solve != singleSolve && !registry.owned.count(solve))
            delete static_cast<const FundamentalMatrixSolve*>(solve);
    for (const void* record : registry.records)
        if (!registry.owned.count(record))
            delete static_cast<const CameraFeatureMatch*>(record);
}

} // namespace
} // namespace Zelkor::Binoq

// Lists of pointers in the library's collection form: count, item version 0, then each pointer. Each
// pointer read is checked before it is kept (a corrupt text fails the load), the owning lists take each
// object as soon as it is read, so a failed load frees it, and counts never size an allocation.
namespace boost::serialization {

template <class Archive, class Container> void savePointerList(Archive& archive, const Container& pointers)
{
    const collection_size_type count(pointers.size());
    const item_version_type itemVersion(0);
    archive << count << itemVersion;
    for (auto* pointer : pointers)
        archive << pointer;
}

template <class Archive, class T, class Check> void loadPointerList(Archive& archive, std::vector<T*>& out, Check check)
{
    collection_size_type count;
    archive >> count;
    if (archive.get_library_version() > library_version_type(3)) {
        item_version_type itemVersion;
        archive >> itemVersion;
    }
    out.clear();
    for (std::size_t i = 0; i < std::size_t(count); ++i) {
        T* pointer = nullptr;
        archive >> pointer;
        out.push_back(check(pointer));
    }
}

template <class Archive, class T> void save(Archive& archive, const Zelkor::Pointainer<T>& list, unsigned)
{
    savePointerList(archive, list);
}

template <class Archive> void load(Archive& archive, Zelkor::Pointainer<Zelkor::Binoq::CameraFeatureMatch>& list, unsigned)
{
    list.deleteAll();
    loadPointerList(archive, list, [](Zelkor::Binoq::CameraFeatureMatch* record) {
        return Zelkor::Binoq::ownedObject(record, &Zelkor::Binoq::LoadRegistry::records);
    });
}

template <class Archive> void load(Archive& archive, Zelkor::Pointainer<Zelkor::Binoq::FundamentalMatrixSolve>& list, unsigned)
{
    list.deleteAll();
    loadPointerList(archive, list, [](Zelkor::Binoq::FundamentalMatrixSolve* solve) {
        return Zelkor::Binoq::ownedObject(solve, &Zelkor::Binoq::LoadRegistry::solves);
    });
}

template <class Archive> void load(Archive& archive, Zelkor::Pointainer<Zelkor::Geomkit::FeatureMatch>& list, unsigned)
{
    list.deleteAll();
    loadPointerList(archive, list, Zelkor::Binoq::checkedFeatureMatch);
}

template <class Archive, class T> void serialize(Archive& archive, Zelkor::Pointainer<T>& list, unsigned version)
{
    split_free(archive, list, version);
}

template <class Archive>
void save(Archive& archive, const std::vector<Zelkor::Binoq::CameraFeatureMatch*>& list, unsigned)
{
    savePointerList(archive, list);
}

// A solve's records: references to records of this text (a solve's body never lies inside a record's).
template <class Archive> void load(Archive& archive, std::vector<Zelkor::Binoq::CameraFeatureMatch*>& list, unsigned)
{
    loadPointerList(archive, list, [](Zelkor::Binoq::CameraFeatureMatch* record) {
        if (!Zelkor::Binoq::tLoad->records.count(record))
            Zelkor::Binoq::corruptText();
        return record;
    });
}

template <class Archive>
void serialize(Archive& archive, std::vector<Zelkor::Binoq::CameraFeatureMatch*>& list, unsigned version)
{
    split_free(archive, list, version);
}

} // namespace boost::serialization

#define ZK_SOLVER_LIST_CLASS(T)                                                                        \
    BOOST_CLASS_VERSION(T, 0)                                                                          \
    BOOST_CLASS_TRACKING(T, boost::serialization::track_never)

ZK_SOLVER_LIST_CLASS(Zelkor::Pointainer<Zelkor::Binoq::CameraFeatureMatch>)
ZK_SOLVER_LIST_CLASS(Zelkor::Pointainer<Zelkor::Binoq::FundamentalMatrixSolve>)
ZK_SOLVER_LIST_CLASS(Zelkor::Pointainer<Zelkor::Geomkit::FeatureMatch>)
ZK_SOLVER_LIST_CLASS(std::vector<Zelkor::Binoq::CameraFeatureMatch*>)

// The key set: a plain collection, with no class information of its own.
BOOST_CLASS_IMPLEMENTATION(std::set<int>, boost::serialization::object_serializable)

namespace Zelkor::Binoq {

template <class Archive> void CameraFeatureMatch::save(Archive& archive, unsigned) const
{
    archive << frame << matched << featureMatches;
}

template <class Archive> void CameraFeatureMatch::load(Archive& archive, unsigned)
{
    tLoad->known.insert(this);
    tLoad->records.insert(this);
    archive >> frame >> matched >> featureMatches;
}

template <class Archive> void FundamentalMatrixSolve::save(Archive& archive, unsigned) const
{
    archive << solved << fundamentalMatrix << leftCamera << rightCamera << cameraMatches;
}

template <class Archive> void FundamentalMatrixSolve::load(Archive& archive, unsigned)
{
    tLoad->known.insert(this);
    tLoad->solves.insert(this);
    archive >> solved >> fundamentalMatrix >> leftCamera >> rightCamera >> cameraMatches;
}

template <class Archive> void B_SolverEffectStore::save(Archive& archive, unsigned) const
{
    archive << keyframes << scene << cameraMatches << solves << singleSolve;
}

template <class Archive> void B_SolverEffectStore::load(Archive& archive, unsigned version)
{
    archive >> keyframes;
    if (version != 7)
        throw "Unsupported Version";
    archive >> scene;
    for (const Geomkit::Camera* camera : scene.getCameras()) {
        tLoad->known.insert(camera);
        for (const Geomkit::Feature* feature : camera->getFeatures()) {
            if (!nearItsCamera(*feature, *camera))
                corruptText();
            tLoad->known.insert(feature);
            tLoad->sceneFeatures.insert(feature);
        }
    }
    for (const Geomkit::FeatureTrack* track : scene.getFeatureTracks())
        tLoad->known.insert(track);
    for (const Geomkit::Point3D* point : scene.getPoints3D())
        tLoad->known.insert(point);
    archive >> cameraMatches >> solves >> singleSolve;
}

bool B_SolverEffectStore::save(std::string& text) const
{
    Zelkor::Thread::ZkRWMutex::ReadLock lock(const_cast<Zelkor::Thread::ZkRWMutex&>(storeLock));
    text = Zelkor::Support::ZYK::writeStoreArchive(*this);
    return true;
}

bool B_SolverEffectStore::load(std::string& text)
{
    B_SolverEffectStore fresh;
    LoadRegistry registry;
    const Geomkit::FeatureMatchLoadLog matches;
    LoadRegistry* const outer = tLoad;
    tLoad = &registry;
    try {
        Zelkor::Support::ZYK::readStoreArchive(text, fresh);
    } catch (const std::exception&) {
        // A malformed or truncated text (the archive's exceptions, a stream failure).
        tLoad = outer;
        reclaimUnowned(registry, matches, &fresh.singleSolve);
        return false;
    } catch (...) {
        tLoad = outer;
        reclaimUnowned(registry, matches, &fresh.singleSolve);
        throw;
    }
    tLoad = outer;
    fresh.repairLoadedLinks();
    reclaimUnowned(registry, matches, &fresh.singleSolve);
    WriteSession session(*this);
    swapContents(fresh);
    return true;
}

void B_SolverEffectStore::repairLoadedLinks()
{
    const std::unordered_set<const CameraFeatureMatch*> records(cameraMatches.begin(), cameraMatches.end());
    const auto keepOwned = [&records](FundamentalMatrixSolve* solve) {
        std::erase_if(solve->cameraMatches, [&records](CameraFeatureMatch* record) { return !records.count(record); });
    };
    for (FundamentalMatrixSolve* solve : solves)
        keepOwned(solve);
    keepOwned(&singleSolve);
    std::vector<FundamentalMatrixSolve*> covering;
    for (FundamentalMatrixSolve* solve : solves) {
        if (solve->cameraMatches.empty())
            delete solve;
        else
            covering.push_back(solve);
    }
    solves.assign(covering.begin(), covering.end());
}

ZK_INSTANTIATE_STORED(CameraFeatureMatch)
ZK_INSTANTIATE_STORED(FundamentalMatrixSolve)
ZK_INSTANTIATE_STORED(B_SolverEffectStore)

} // namespace Zelkor::Binoq
