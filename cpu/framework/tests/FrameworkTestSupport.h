#pragma once

// A small script for the framework's tests: a FwRamp source feeding a node, rendered whole.

#include "FrameworkTestNodes.h"

#include <Qv/Image/Graph.h>
#include <Qv/Image/ImagePlane.h>
#include <Qv/Image/PluginLoader.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace FrameworkTest {

// The build's test plug-in of framework nodes ("ZkTestScale", "ZkTestStored").
inline std::string testPluginFile()
{
    const char* build = std::getenv("TEMBRA_BUILD_DIR");
    return std::string(build ? build : ".") + "/test-plugins/ZkFrameworkTestNodes.so";
}

inline void loadTestPlugin()
{
    if (Qv::Image::Op::Description::find("ZkTestScale"))
        return;
    Qv::Image::PluginLoader::Failure failure;
    ASSERT_TRUE(Qv::Image::PluginLoader::load(testPluginFile(), &failure)) << failure.file << ": " << failure.reason;
}

// A function the test plug-in exports.
template <class F> F* pluginFunction(const char* name)
{
    void* handle = dlopen(testPluginFile().c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
    F* f = handle ? reinterpret_cast<F*>(dlsym(handle, name)) : nullptr;
    if (handle)
        dlclose(handle);
    return f;
}

class Script : public testing::Test {
protected:
    void SetUp() override
    {
        FwHook::reset();
        graph.setFormat(Qv::Image::Format(64, 48, 1.0));
        graph.setFrameRange(1, 20);
        graph.addNode("FwRamp", "Ramp");
    }
    void TearDown() override { FwHook::reset(); }

    // Adds a node of the class fed by the ramp.
    Qv::Image::Op* add(const std::string& className, const std::string& name = "Node")
    {
        Qv::Image::Op* op = graph.addNode(className, name);
        graph.setInput(name, 0, "Ramp");
        return op;
    }

    // Renders channels of a node over box (the whole format when empty).
    Qv::Image::RenderResult render(const Qv::Image::ChannelSet& channels, Qv::Image::Box box = {},
                                   const Qv::Image::RenderOptions& options = {}, const std::string& node = "Node",
                                   int view = 1, double frame = 1)
    {
        if (box.w() <= 0)
            box = graph.format().box();
        plane = Qv::Image::ImagePlane(box, false, channels);
        return graph.render(node, graph.context(frame, view), plane, options);
    }

    static float luminance(float r, float g, float b) { return (0.587f * g + 0.299f * r) + 0.114f * b; }

    Qv::Image::Graph graph;
    Qv::Image::ImagePlane plane;
};

} // namespace FrameworkTest
