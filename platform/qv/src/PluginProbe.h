#pragma once

#include <optional>
#include <string>
#include <vector>

namespace Qv::Image {

// Opens plug-in files in a fresh helper process first (`qv-plugin-probe`, beside the QvImage
// library, started with posix_spawn). A plug-in whose static initialisers throw or crash would end
// the host the moment it is opened (an exception cannot leave the dynamic loader), so it is tried
// where that harms nobody. The helper is a new program, not a fork of the host: it inherits no lock
// another thread of the host held, runs with the default signal handling (Ctrl-C ends it) and ends
// when the host does.
//
// Answers, for each file, why it must be refused (its initialisation crashed or ended the process),
// or nothing when the helper opened it cleanly, failed to open it in the ordinary way (the caller's
// own dlopen then reports the loader's error), or could not be run or did not answer in time (the
// caller loads it as if it had not been probed). The files are opened one after the other in one
// helper; after a file that ends the helper, a new one goes on with the next.
std::vector<std::optional<std::string>> ProbePlugins(const std::vector<std::string>& paths);

} // namespace Qv::Image
