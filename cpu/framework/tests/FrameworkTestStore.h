#pragma once

// The effect store of the test nodes: a list of numbers kept as a store archive. save throws the text
// "cannot save" while failSave is set or the list holds 13; load throws "x" for a text starting "bad".

#include <framework/zkZYKEffectStore.h>
#include <framework/zkZYKStoreArchive.h>

#include <boost/serialization/vector.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace FrameworkTest {

class FwStore : public Zelkor::Support::ZYK::EffectStore {
public:
    bool save(std::string& text) const override
    {
        if (failSave || std::find(values.begin(), values.end(), 13.0) != values.end())
            throw "cannot save";
        text = Zelkor::Support::ZYK::writeStoreArchive(values);
        return true;
    }
    bool load(std::string& text) override
    {
        if (text.rfind("bad", 0) == 0)
            throw "x";
        std::vector<double> read;
        Zelkor::Support::ZYK::readStoreArchive(text, read);
        values = std::move(read);
        return true;
    }

    std::vector<double> values;
    bool failSave = false;
};

} // namespace FrameworkTest
