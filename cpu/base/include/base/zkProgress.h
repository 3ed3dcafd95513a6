#pragma once

#include "base/zkRefCounter.h"

// Where the CPU family's progress goes (the node's progress bar in the host). Fractions run 0 to 1.
class ZkProgressI : public ZkRefCounter {
public:
    virtual void incrementProgress(float fraction) = 0;
    virtual void setProgress(float fraction) = 0;
    virtual float getProgress() = 0;
};

// Maps the progress of a sub-task onto an interval [start, end] of its caller's progress: a local
// fraction x is reported as start + (end - start) * x. Without a sink nothing is reported. The sink is
// not owned.
class ZkProgressible {
public:
    // This object's interval becomes [a, b] on sink; reports a at once when sink is not null.
    void interval(ZkProgressI* sink, float a, float b);
    // Nests this object's interval inside the parent's: [a, b] of the parent's interval, on its sink,
    // reporting the new start at once. Nothing changes when the parent has no sink.
    void interval(const ZkProgressible* parent, float a, float b);
    // Reports the local fraction x (passed on unchanged when outside 0 to 1).
    void intervalCheckpoint(float x) const;

    float start = 0.0f;
    float end = 1.0f;
    ZkProgressI* sink = nullptr;
};
