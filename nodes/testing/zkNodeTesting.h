#pragma once

// Scaffolding the tests of the node plug-ins share: a plug-in loaded from the build once for a test suite, a
// graph whose knobs are set by their text, the cases of a simulated GPU that fails, and planes compared sample
// by sample.

#include "Qv/Image/Graph.h"
#include "Qv/Image/ImagePlane.h"
#include "Qv/Image/Knob.h"
#include "Qv/Image/Op.h"
#include "Qv/Image/PluginLoader.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <ostream>
#include <string>

namespace NodeTesting {

// The plug-in file name.so in the plugins folder of the build the tests run in (TEMBRA_BUILD_DIR, else "..").
inline std::string PluginFile(std::string const& name)
{
    char const* build = std::getenv("TEMBRA_BUILD_DIR");
    return std::string(build != nullptr ? build : "..") + "/plugins/" + name + ".so";
}

// A node plug-in loaded from its file once for a test suite: SetUpTestSuite calls load(), each test's SetUp
// asserts loaded(), whose failure names the file and the reason.
class SuitePlugin {
public:
    explicit SuitePlugin(std::string const& name) : _file(PluginFile(name)) {}

    void load()
    {
        Qv::Image::PluginLoader::Failure failure;
        _loaded = Qv::Image::PluginLoader::load(_file, &failure);
        _failure = failure.reason;
    }

    testing::AssertionResult loaded() const
    {
        if (_loaded) {
            return testing::AssertionSuccess();
        }
        return testing::AssertionFailure() << _file << ": " << _failure;
    }

    std::string const& file() const { return _file; }

private:
    std::string _file;
    bool _loaded = false;
    std::string _failure;
};

// A test with a graph of its own, whose knobs it sets by their text.
class GraphTest : public testing::Test {
public:
    // Gives knob of node the value text, failing the test when the knob is missing or refuses the text.
    void set(std::string const& node, char const* knob, std::string const& text)
    {
        Qv::Image::Knob* const k = graph.node(node)->knob(knob);
        ASSERT_NE(k, nullptr) << node << "." << knob;
        ASSERT_NO_THROW(k->fromText(text)) << node << "." << knob << " = " << text;
    }

    Qv::Image::Graph graph;
};

// A simulated GPU with the given faults, and the warning the node prints when it goes back to the CPU.
struct GpuFaultCase {
    char const* name;
    char const* faults;
    char const* warning;
};

inline void PrintTo(GpuFaultCase const& c, std::ostream* out)
{
    *out << c.name;
}

// The name of a parameterised test from the name of its case, every character but letters and digits as '_'.
struct CaseName {
    template <class Case>
    std::string operator()(testing::TestParamInfo<Case> const& info) const
    {
        std::string name;
        for (char const* c = info.param.name; *c != 0; ++c) {
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        }
        return name;
    }
};

// Every sample of actual within tolerance of expected, or equal to it where tolerance is 0 (the same box and
// channels), failing at the first that is not with its channel and pixel.
inline void ExpectPlanesNear(Qv::Image::ImagePlane const& actual, Qv::Image::ImagePlane const& expected,
                             float tolerance)
{
    Qv::Image::Box const& b = expected.bounds();
    ASSERT_EQ(actual.bounds(), b);
    ASSERT_EQ(actual.nComps(), expected.nComps());
    for (int c = 0; c < expected.nComps(); ++c)
        for (int y = b.y(); y < b.t(); ++y)
            for (int x = b.x(); x < b.r(); ++x) {
                if (tolerance == 0.0f) {
                    ASSERT_EQ(actual.at(x, y, c), expected.at(x, y, c)) << c << ": " << x << ", " << y;
                } else {
                    ASSERT_NEAR(actual.at(x, y, c), expected.at(x, y, c), tolerance) << c << ": " << x << ", " << y;
                }
            }
}

inline void ExpectPlanesEqual(Qv::Image::ImagePlane const& actual, Qv::Image::ImagePlane const& expected)
{
    ExpectPlanesNear(actual, expected, 0.0f);
}

// Every sample of plane 0 outside the box inside.
inline void ExpectZeroOutside(Qv::Image::ImagePlane const& plane, Qv::Image::Box const& inside)
{
    Qv::Image::Box const& b = plane.bounds();
    for (int y = b.y(); y < b.t(); ++y)
        for (int x = b.x(); x < b.r(); ++x) {
            if (x >= inside.x() && x < inside.r() && y >= inside.y() && y < inside.t()) {
                continue;
            }
            for (int c = 0; c < plane.nComps(); ++c)
                ASSERT_EQ(plane.at(x, y, c), 0.0f) << x << ", " << y;
        }
}

} // namespace NodeTesting
