#pragma once

#include <string>
#include <string_view>

namespace Tembra {

// Image file patterns of the Read and Write nodes.
//
// A pattern is a file path in which these tokens are replaced:
//   ####   (one or more '#')  the frame number, zero-padded to as many digits as there are '#'
//   %d, %0Nd                  the frame number, printf style (padded to N digits)
//   %V                        the view name ("left")
//   %v                        the first letter of the view name ("l"; a whole UTF-8 character)
//   %%                        a literal '%'
// Negative frames keep their sign before the padded digits ("-001" for -1 with ####).
// Any other '%' sequence is an error (HostError naming the pattern), so a typo never silently
// writes every frame into one file.
std::string ExpandFilePattern(std::string_view pattern, int frame, std::string_view viewName);

// The frame number in the file names of a context's frame: floor(frame). Throws HostError naming
// the frame when it is not finite or lies beyond +-1e9.
int FileFrameNumber(double frame);

// True when the pattern holds a frame token (#, %d or %0Nd).
bool PatternHasFrame(std::string_view pattern);

// True when the pattern holds a view token (%V or %v).
bool PatternHasView(std::string_view pattern);

}  // namespace Tembra
