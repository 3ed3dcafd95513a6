// Reading and writing the node's own knobs by their script names.
#include "framework/zkZYKEffectBase.h"

#include <Qv/Image/Knob.h>
#include <Qv/Image/Op.h>

namespace Zelkor::Support::ZYK {

using namespace Qv::Image;

namespace {

// An unknown name throws a std::string, so the accessors below don't return a default for a
// misspelt parameter. During process, doProcessChannels turns it into an error message.
Knob& knobNamed(const Op& op, const std::string& name)
{
    Knob* knob = op.knob(name.c_str());
    if (!knob)
        throw std::string("Unknown parameter ") + name;
    return *knob;
}

// Element i at time; a negative view reads the plain value, view v the value of host view v + 1.
double element(const Knob& knob, int i, double time, int view)
{
    return knob.valueAt(time, i, view < 0 ? 0 : view + 1);
}

// Truncation towards zero that saturates at the int range (NaN reads as 0): knob values are finite,
// but may be far outside int.
int truncated(double value)
{
    // NaN is the one value that differs from itself.
    if (!(value == value))
        return 0;
    // The limits are tested before the cast, since converting an out-of-range double to int is
    // undefined. So 2.9 gives 2, -2.9 gives -2 and 3e9 gives 2147483647.
    if (value >= 2147483647.0)
        return 2147483647;
    if (value <= -2147483648.0)
        return -2147483647 - 1;
    return int(value);
}

} // namespace

double EffectBase::getDoubleParam(const std::string& name, double time, int view)
{
    return element(knobNamed(*hostOp, name), 0, time, view);
}

int EffectBase::getIntParam(const std::string& name, double time, int view)
{
    return truncated(getDoubleParam(name, time, view));
}

bool EffectBase::getBoolParam(const std::string& name, double time, int view)
{
    // Any nonzero value is true, fractions included: 0.25 reads as true here but as 0 through
    // getIntParam.
    return getDoubleParam(name, time, view) != 0.0;
}

GvVec2 EffectBase::get2DDoubleParam(const std::string& name, double time, int view)
{
    const Knob& knob = knobNamed(*hostOp, name);
    return GvVec2(float(element(knob, 0, time, view)), float(element(knob, 1, time, view)));
}

std::pair<int, int> EffectBase::getIntPairParam(const std::string& name, double time, int view)
{
    const Knob& knob = knobNamed(*hostOp, name);
    return {truncated(element(knob, 0, time, view)), truncated(element(knob, 1, time, view))};
}

// values must have room for count floats. With a count of 0 nothing is written, but an unknown
// name still throws.
void EffectBase::getMultiFloatParam(const std::string& name, float* values, unsigned count, double time, int view)
{
    const Knob& knob = knobNamed(*hostOp, name);
    for (unsigned i = 0; i < count; ++i)
        values[i] = float(element(knob, int(i), time, view));
}

void EffectBase::getMultiFloatParam(const std::string& name, GvMatrix33& m, double time)
{
    // Knob elements 0 to 8 fill the matrix in its storage order, and the view of -1 reads the
    // plain value. The matrix setter uses the same order, so a matrix survives a round trip.
    getMultiFloatParam(name, m.m.data(), 9, time, -1);
}

bool EffectBase::setIntParam(const std::string& name, int v)
{
    return knobNamed(*hostOp, name).setValue(double(v), 0);
}

bool EffectBase::setBoolParam(const std::string& name, bool v)
{
    return knobNamed(*hostOp, name).setValue(v ? 1.0 : 0.0, -1);
}

bool EffectBase::set2DDoubleParam(const std::string& name, GvVec2 v, double time)
{
    Knob& knob = knobNamed(*hostOp, name);
    // Both writes are made before the results are combined. Putting the calls inside the || would
    // skip y whenever x had changed.
    const bool x = knob.setValueAt(double(v.x), time, 0);
    const bool y = knob.setValueAt(double(v.y), time, 1);
    return x || y;
}

bool EffectBase::setMultiFloatParam(const std::string& name, const float* values, unsigned count, double time)
{
    Knob& knob = knobNamed(*hostOp, name);
    bool changed = false;
    // The call stands to the left of || so that every element is written even after one has
    // reported a change.
    for (unsigned i = 0; i < count; ++i)
        changed = knob.setValueAt(double(values[i]), time, int(i)) || changed;
    return changed;
}

bool EffectBase::setMultiFloatParam(const std::string& name, const GvMatrix33& m, double time)
{
    return setMultiFloatParam(name, m.m.data(), 9, time);
}

namespace {
bool keyElement0(Knob& knob, double value, double time)
{
    // Animation is switched on before the value is written at the given time. Only element 0 gets
    // a value, and the result is that of the write alone.
    knob.setAnimated(-1);
    return knob.setValueAt(value, time, 0);
}
} // namespace

bool EffectBase::keyIntParam(const std::string& name, int v, double time)
{
    return keyElement0(knobNamed(*hostOp, name), double(v), time);
}

bool EffectBase::keyBoolParam(const std::string& name, bool v, double time)
{
    return keyElement0(knobNamed(*hostOp, name), v ? 1.0 : 0.0, time);
}

bool EffectBase::keyDoubleParam(const std::string& name, double v, double time)
{
    return keyElement0(knobNamed(*hostOp, name), v, time);
}

bool EffectBase::paramHasKey(const std::string& name, double time) { return knobNamed(*hostOp, name).hasKeyAt(time); }

bool EffectBase::deleteKey(const std::string& name, double time)
{
    Knob& knob = knobNamed(*hostOp, name);
    // A missing key counts as success, so deleting the same key twice returns true both times.
    if (!knob.hasKeyAt(time))
        return true;
    // Removing the last key clears the animation as a whole instead of deleting that key on its
    // own.
    if (knob.keyCount() == 1)
        knob.clearAnimation();
    else
        knob.deleteKeyAt(time);
    return true;
}

bool EffectBase::deleteAllKeys(const std::string& name)
{
    Knob& knob = knobNamed(*hostOp, name);
    knob.request(KnobRequestRemoveKeys, nullptr);
    knob.clearAnimation();
    return true;
}

// Returns zero-based view indices from a knob that counts from 1: with two views, a knob holding 1
// and 2 gives {0, 1}, while a 0 or a 3 in either element is refused. Failures send a message and
// return {0, 0}, which a caller can't tell from a knob that selects the first view twice.
std::pair<int, int> EffectBase::getViewPairParam(const std::string& name, double time, int view)
{
    const Knob& knob = knobNamed(*hostOp, name);
    const int views = getViewCount();
    if (views <= 1) {
        sendErrorMessage("There are insufficient views to define a stereo pair. Please set up views for stereo.");
        return {0, 0};
    }
    const int left = truncated(element(knob, 0, time, view)) - 1;
    const int right = truncated(element(knob, 1, time, view)) - 1;
    if (left >= 0 && left < views && right >= 0 && right < views)
        return {left, right};
    sendErrorMessage("The views are undefined for the stereo pair.");
    return {0, 0};
}

} // namespace Zelkor::Support::ZYK
