#pragma once

#include <optional>
#include <string>

namespace Qv::Image {

// Opens a plug-in file in a child process first. A plug-in whose static initialisers throw or crash
// would end the host the moment it is opened (an exception cannot leave the dynamic loader), so it
// is tried where that harms nobody.
//
// Returns why the file must be refused (its initialisation crashed or ended the process), or nothing
// when the child opened it cleanly, failed to open it in the ordinary way (the caller's own dlopen
// then reports the loader's error), or could not be run or did not answer in time (the caller loads
// as if it had not been probed).
std::optional<std::string> ProbePluginInChild(const std::string& path);

} // namespace Qv::Image
