// The text-archive form of the solver's analysis: class versions and field order of the store and its
// records, and the store's save and load.

#include "zkSolverEffectStore.h"

#include <framework/zkZYKStoreArchive.h>
#include <geometry/zkCamera.h>
#include <geometry/zkFeature.h>
#include <geometry/zkMatrixArchive.h>
#include <geometry/zkSceneArchive.h>

#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/set.hpp>
#include <boost/serialization/split_free.hpp>

#include <exception>
#include <unordered_set>

namespace Zelkor::Binoq {
namespace {

// The objects a load has handed to an owning list so far: a corrupt text that names one object in two
// owning places gives it to the first only, so nothing is deleted twice.
thread_local std::unordered_set<const void*>* tOwnedByLoad = nullptr;

} // namespace
} // namespace Zelkor::Binoq

// Lists of pointers in the library's collection form: count, item version 0, then each pointer. The
// owning lists take each object as soon as it is read, so a failed load frees it; counts never size an
// allocation.
namespace boost::serialization {

template <class Archive, class Container> void savePointerList(Archive& archive, const Container& pointers)
{
    const collection_size_type count(pointers.size());
    const item_version_type itemVersion(0);
    archive << count << itemVersion;
    for (auto* pointer : pointers)
        archive << pointer;
}

template <class Archive, class T, class Keep> void loadPointerList(Archive& archive, std::vector<T*>& out, Keep keep)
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
        if (keep(pointer))
            out.push_back(pointer);
    }
}

template <class Archive, class T> void save(Archive& archive, const Zelkor::Pointainer<T>& list, unsigned)
{
    savePointerList(archive, list);
}

template <class Archive, class T> void load(Archive& archive, Zelkor::Pointainer<T>& list, unsigned)
{
    list.deleteAll();
    loadPointerList(archive, list, [](T* pointer) {
        auto* owned = Zelkor::Binoq::tOwnedByLoad;
        return pointer && (!owned || owned->insert(pointer).second);
    });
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

template <class Archive> void load(Archive& archive, std::vector<Zelkor::Binoq::CameraFeatureMatch*>& list, unsigned)
{
    loadPointerList(archive, list, [](Zelkor::Binoq::CameraFeatureMatch* pointer) { return pointer != nullptr; });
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
    archive >> frame >> matched >> featureMatches;
}

template <class Archive> void FundamentalMatrixSolve::save(Archive& archive, unsigned) const
{
    archive << solved << fundamentalMatrix << leftCamera << rightCamera << cameraMatches;
}

template <class Archive> void FundamentalMatrixSolve::load(Archive& archive, unsigned)
{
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
    archive >> scene >> cameraMatches >> solves >> singleSolve;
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
    std::unordered_set<const void*> owned;
    std::unordered_set<const void*>* const outer = tOwnedByLoad;
    tOwnedByLoad = &owned;
    try {
        Zelkor::Support::ZYK::readStoreArchive(text, fresh);
    } catch (const std::exception&) {
        // A malformed or truncated text (the archive's exceptions, a stream failure).
        tOwnedByLoad = outer;
        return false;
    } catch (...) {
        tOwnedByLoad = outer;
        throw;
    }
    tOwnedByLoad = outer;
    fresh.repairLoadedLinks();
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

    std::unordered_set<const Geomkit::Feature*> features;
    for (const Geomkit::Camera* camera : scene.getCameras())
        features.insert(camera->getFeatures().begin(), camera->getFeatures().end());
    for (CameraFeatureMatch* record : cameraMatches) {
        std::vector<Geomkit::FeatureMatch*> kept;
        for (Geomkit::FeatureMatch* match : record->featureMatches) {
            if (features.count(match->first) && features.count(match->second))
                kept.push_back(match);
            else
                delete match;
        }
        record->featureMatches.assign(kept.begin(), kept.end());
    }
}

#define ZK_INSTANTIATE_SOLVER_STORED(T)                                                                \
    template void T::save<boost::archive::text_oarchive>(boost::archive::text_oarchive&, unsigned) const; \
    template void T::load<boost::archive::text_iarchive>(boost::archive::text_iarchive&, unsigned);

ZK_INSTANTIATE_SOLVER_STORED(CameraFeatureMatch)
ZK_INSTANTIATE_SOLVER_STORED(FundamentalMatrixSolve)
ZK_INSTANTIATE_SOLVER_STORED(B_SolverEffectStore)

} // namespace Zelkor::Binoq
