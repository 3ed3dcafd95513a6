/*
 * Holds a process-wide on/off flag, off at start, that threads may read and set concurrently.
 */
#include "Qv/Image/Application.h"

#include <atomic>

namespace Qv::Image {

namespace {
std::atomic<bool> gGUIActive{false};
} // namespace

bool Application::IsGUIActive() { return gGUIActive.load(); }
void Application::setGUIActive(bool active) { gGUIActive.store(active); }

} // namespace Qv::Image
