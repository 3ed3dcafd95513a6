#pragma once

#include <boost/archive/codecvt_null.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/math/special_functions/nonfinite_num_facets.hpp>

#include <locale>
#include <sstream>
#include <string>

// The text-archive form of an effect store's state. Plain Boost text archives write NaN and infinities
// but cannot read them back; these streams carry the non-finite facets both ways, so one non-finite
// number never makes a saved state unreadable.
namespace Zelkor::Support::ZYK {

// The locale of a store archive stream: classic, no code conversion, non-finite numbers written as
// "nan", "inf" and "-inf" and read back.
inline std::locale storeArchiveLocale()
{
    const std::locale plain(std::locale::classic(), new boost::archive::codecvt_null<char>);
    const std::locale writing(plain, new boost::math::nonfinite_num_put<char>);
    return std::locale(writing, new boost::math::nonfinite_num_get<char>);
}

// The archive text of value (anything Boost can serialise).
template <class T> std::string writeStoreArchive(const T& value)
{
    std::ostringstream out;
    out.imbue(storeArchiveLocale());
    {
        boost::archive::text_oarchive archive(out, boost::archive::no_codecvt);
        archive << value;
    }
    return out.str();
}

// Reads value from a text of writeStoreArchive; throws boost::archive::archive_exception (or the
// value's own failure) when the text is not such an archive.
template <class T> void readStoreArchive(const std::string& text, T& value)
{
    std::istringstream in(text);
    in.imbue(storeArchiveLocale());
    boost::archive::text_iarchive archive(in, boost::archive::no_codecvt);
    archive >> value;
}

} // namespace Zelkor::Support::ZYK
