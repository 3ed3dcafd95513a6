/*
 * Hands progress up a chain of parents, converting the value with toInterval() at each step;
 * messages pass unchanged. A missing parent, sink or text is skipped.
 */
#include "core/zkProgress.h"

namespace Zelkor::Base {

Progress::~Progress() = default;

void Progress::report(float x)
{
    if (_parent)
        _parent->report(toInterval(x));
}

void Progress::message(char const* text)
{
    if (_parent)
        _parent->message(text);
}

void reportProgress(Progress* sink, float fraction, char const* text)
{
    if (!sink)
        return;
    sink->report(fraction);
    if (text)
        sink->message(text);
}

} // namespace Zelkor::Base
