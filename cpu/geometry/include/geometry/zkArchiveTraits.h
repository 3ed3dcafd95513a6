#pragma once

// Pins the stored form of a class of the scene archive: its class version and whether the archive
// tracks its objects (tracked classes are saved through pointers: written in full once, referenced
// afterwards). Every stored class states both next to its declaration, so that every unit that saves
// or loads it agrees. The bodies of the stored classes are defined once, in zkSceneArchive.cpp, for the
// text archives.

#include <boost/serialization/split_member.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/version.hpp>

#define ZK_STORED_CLASS(T, classVersion, tracking)                                                     \
    BOOST_CLASS_VERSION(T, classVersion)                                                               \
    BOOST_CLASS_TRACKING(T, boost::serialization::tracking)

// The body of a stored class: save and load member templates, defined in zkSceneArchive.cpp.
#define ZK_STORED_BODY()                                                                               \
    friend class boost::serialization::access;                                                         \
    template <class Archive> void save(Archive& archive, unsigned version) const;                     \
    template <class Archive> void load(Archive& archive, unsigned version);                           \
    BOOST_SERIALIZATION_SPLIT_MEMBER()

// Instantiates a stored class's bodies for the text archives (in the unit that defines them, after
// including <boost/archive/text_iarchive.hpp> and <boost/archive/text_oarchive.hpp>).
#define ZK_INSTANTIATE_STORED(T)                                                                       \
    template void T::save<boost::archive::text_oarchive>(boost::archive::text_oarchive&, unsigned) const; \
    template void T::load<boost::archive::text_iarchive>(boost::archive::text_iarchive&, unsigned);
