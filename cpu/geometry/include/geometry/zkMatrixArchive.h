#pragma once

// The stored form of the project's double matrices and vectors in the scene archive: a fixed-size matrix
// writes its elements column by column (each column from the top row down); a dynamic vector writes its
// size (int) and then its elements. Both have class version 0 and are never tracked. Loading a vector
// reads its elements one by one, so a corrupt size cannot make a large allocation: the text runs out
// first and the archive throws.

#include "binoq/zkMatrixTypes.h"

#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/version.hpp>

#include <vector>

namespace boost::serialization {

template <class Archive, int R, int C>
void serialize(Archive& archive, Eigen::Matrix<double, R, C, Zelkor::kFixedMatrixOptions, R, C>& m, unsigned)
{
    for (int c = 0; c < C; ++c)
        for (int r = 0; r < R; ++r)
            archive & m(r, c);
}

template <class Archive> void save(Archive& archive, const Zelkor::VectorXd& v, unsigned)
{
    const int size = int(v.size());
    archive << size;
    for (int i = 0; i < size; ++i)
        archive << v(i);
}

template <class Archive> void load(Archive& archive, Zelkor::VectorXd& v, unsigned)
{
    int size = 0;
    archive >> size;
    if (size < 0)
        throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error);
    std::vector<double> values;
    for (int i = 0; i < size; ++i) {
        double value = 0.0;
        archive >> value;
        values.push_back(value);
    }
    v = Eigen::Map<const Zelkor::VectorXd>(values.data(), Eigen::Index(values.size()));
}

template <class Archive> void serialize(Archive& archive, Zelkor::VectorXd& v, unsigned version)
{
    split_free(archive, v, version);
}

} // namespace boost::serialization

BOOST_CLASS_VERSION(Zelkor::Matrix33d, 0)
BOOST_CLASS_TRACKING(Zelkor::Matrix33d, boost::serialization::track_never)
BOOST_CLASS_VERSION(Zelkor::Matrix34d, 0)
BOOST_CLASS_TRACKING(Zelkor::Matrix34d, boost::serialization::track_never)
BOOST_CLASS_VERSION(Zelkor::Matrix44d, 0)
BOOST_CLASS_TRACKING(Zelkor::Matrix44d, boost::serialization::track_never)
BOOST_CLASS_VERSION(Zelkor::VectorXd, 0)
BOOST_CLASS_TRACKING(Zelkor::VectorXd, boost::serialization::track_never)
