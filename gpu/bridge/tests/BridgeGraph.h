#pragma once

// A host graph of test nodes whose first ops the tests call directly: a "BridgeTestPattern" source of the
// given box and a "BridgeTestBase" reading it on input 0, validated for frame 1 of the given view.

#include "BridgeTestNodes.h"

#include "Qv/Image/Graph.h"
#include "Qv/Image/Knob.h"

#include <gtest/gtest.h>

namespace BridgeTesting {

struct BridgeGraph {
    explicit BridgeGraph(Qv::Image::Box const& box = Qv::Image::Box(0, 0, 8, 6), int view = 1)
    {
        graph.addNode("BridgeTestPattern", "source");
        setBox("source", box);
        graph.addNode("BridgeTestBase", "base");
        graph.setInput("base", 0, "source");
        base = dynamic_cast<BaseNode*>(graph.node("base"));
        base->setOutputContext(graph.context(1.0, view));
        base->validate(true);
    }

    void setBox(char const* node, Qv::Image::Box const& box)
    {
        Qv::Image::Op* op = graph.node(node);
        op->knob("x")->setValue(box.x());
        op->knob("y")->setValue(box.y());
        op->knob("r")->setValue(box.r());
        op->knob("t")->setValue(box.t());
    }

    Qv::Image::Graph graph;
    BaseNode* base = nullptr;
};

} // namespace BridgeTesting
