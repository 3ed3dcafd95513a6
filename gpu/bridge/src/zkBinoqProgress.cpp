/*
 * Passes progress values and texts on to _node when there is one, clamping values through
 * toInterval(), and otherwise to the Progress base class.
 */
#include "bridge/zkBinoqProgress.h"

#include "Qv/Image/Op.h"

namespace Zelkor::Binoq {

BinoqProgress::~BinoqProgress() = default;

void BinoqProgress::report(float x)
{
    if (_node)
        _node->progressFraction(static_cast<double>(toInterval(x)), 0);
    else
        Progress::report(x);
}

void BinoqProgress::message(char const* text)
{
    if (_node)
        _node->progressMessage(text);
    else
        Progress::message(text);
}

} // namespace Zelkor::Binoq
