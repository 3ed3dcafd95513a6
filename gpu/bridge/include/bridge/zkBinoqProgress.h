#pragma once

// A progress sink that ends a chain of sinks at a host node: fractions move the node's progress bar and
// messages become its progress message. Unlike the planar node base as a sink, it never dismisses the
// display: 1 and above are shown as fractions.

#include "core/zkProgress.h"

namespace Qv::Image {
class Op;
}

namespace Zelkor::Binoq {

class BinoqProgress : public Zelkor::Base::Progress {
public:
    // A root sink (offset 0, scale 1) bound to node (not owned; null binds nothing).
    explicit BinoqProgress(Qv::Image::Op* node) : _node(node) {}
    // A child of parent whose 0..1 maps onto a..b, bound to no node. The parent is not owned and must outlive
    // this sink; a null parent makes a sink that drops everything.
    BinoqProgress(Zelkor::Base::Progress* parent, float a, float b) : Progress(parent, a, b) {}
    ~BinoqProgress() override;

    // With a node: the node's progress fraction toInterval(x); without: passed on to the parent.
    void report(float x) override;
    // With a node: the node's progress message, as plain text; without: passed on to the parent.
    void message(char const* text) override;

private:
    Qv::Image::Op* _node = nullptr;
};

} // namespace Zelkor::Binoq
