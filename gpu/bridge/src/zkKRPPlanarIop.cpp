/*
 * Renders a planar operator stripe by stripe: renderStripe() prepares the image cache and then
 * calls processStripe(), both inside renderGuarded(). Progress goes to the operator's own display,
 * and an abort turns into an exception.
 */
#include "bridge/zkKRPPlanarIop.h"

#include "bridge/zkKRPImageCacheManager.h"

namespace Zelkor::KRPSupport {

char const* const KRPPlanarIop::kGenericErrorMessage = "Exception while running kernel on device";

void RenderState::update(RenderInfo const& info)
{
    // Repeating the same request keeps its failure flag; a different request clears it.
    if (info == _lastRequest) return;
    _lastRequest = info;
    _lastRenderFailed = false;
}

KRPPlanarIop::KRPPlanarIop(Qv::Image::Node* node) : PlanarIop(node), KRPSettings(), Progress() {}

KRPPlanarIop::~KRPPlanarIop() = default;

void KRPPlanarIop::_validate(bool forReal) { Qv::Image::PlanarIop::_validate(forReal); }

void KRPPlanarIop::append(Qv::Image::Hash& hash) { Qv::Image::PlanarIop::append(hash); }

void KRPPlanarIop::engine(int y, int x, int r, Qv::Image::ChannelSet const& channels, Qv::Image::Row& row)
{
    Qv::Image::PlanarIop::engine(y, x, r, channels, row);
}

void KRPPlanarIop::renderStripe(Qv::Image::ImagePlane& plane)
{
    // Declared before the guarded call so that memoryFree() stays off until the stripe is done.
    // Eviction by the cache itself is not affected.
    AutoMemoryFreeDisabler const memoryFreeDisabled(this);
    renderGuarded([&] {
        checkInterrupted();
        KRPImageCacheManager::SetImageCache(this, cpuContext);
        processStripe(plane);
    });
}

bool KRPPlanarIop::processStripe(Qv::Image::ImagePlane&) { return true; }

void KRPPlanarIop::report(float x)
{
    float const y = toInterval(x);
    // Reaching 1 closes the progress display instead of showing a full bar.
    if (y >= 1.0f)
        progressDismiss();
    else
        progressFraction(static_cast<double>(y), 0);
}

void KRPPlanarIop::message(char const* text) { progressMessage(text); }

void KRPPlanarIop::checkInterrupted() const
{
    if (aborted()) throw Zelkor::Base::InterruptedException();
}

bool KRPPlanarIop::useGPUForStripe() const { return useGPU && gpuContext && renderState.isOK(); }

std::string KRPPlanarIop::ErrorTextOf(Zelkor::Base::Exception const& e)
{
    std::string text = e.formatMessageFromInfo("UserMessage");
    if (text.empty()) text = kGenericErrorMessage;
    return text;
}

} // namespace Zelkor::KRPSupport
