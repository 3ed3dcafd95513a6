#pragma once

namespace Tembra {

// Registers the host's own node classes, "Read" (ReadNode.h), "Write" (WriteNode.h), "CornerPin2D"
// and "JoinViews" (CornerPinNode.h), with the node registry. Safe to call any number of times from one thread; only the first call registers.
void RegisterHostNodes();

}  // namespace Tembra
