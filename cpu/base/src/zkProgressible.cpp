/*
 * Maps a task's progress from 0 to 1 onto its own stretch of a sink's scale, so that nested tasks
 * can share one sink.
 */
#include "base/zkProgress.h"

void ZkProgressible::interval(ZkProgressI* newSink, float a, float b)
{
    start = a;
    end = b;
    sink = newSink;
    if (sink)
        sink->setProgress(start);
}

void ZkProgressible::interval(const ZkProgressible* parent, float a, float b)
{
    // When the parent has no sink, this object keeps the range and sink it had.
    if (!parent->sink)
        return;
    const float s = parent->start;
    const float e = parent->end;
    // A parent at 0.5 to 1 with a = 0 and b = 0.5 gives 0.5 to 0.75.
    interval(parent->sink, s + (e - s) * a, s + (e - s) * b);
}

void ZkProgressible::intervalCheckpoint(float x) const
{
    if (sink)
        sink->setProgress(start + (end - start) * x);
}
