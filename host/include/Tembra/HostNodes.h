#pragma once

namespace Tembra {

// Registers the host's own node classes, "Read" (ReadNode.h) and "Write" (WriteNode.h), with the
// node registry. Safe to call any number of times from one thread; only the first call registers.
void RegisterHostNodes();

}  // namespace Tembra
