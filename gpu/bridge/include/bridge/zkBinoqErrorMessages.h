#pragma once

// The standard error texts of the stereo GPU nodes. Nodes pass an input's label and a channel, layer or node
// name and set the result as the node's error (plain text).

#include <string>

namespace Zelkor::Binoq {

// "Input " + input + " missing " + channel
std::string GetChannelMissingErrorMessage(std::string const& input, std::string const& channel);
// "Input " + input + " missing " + channel + ". Please add an upstream " + node + " node."
std::string GetChannelMissingPleaseAddNodeErrorMessage(std::string const& input, std::string const& channel,
                                                       std::string const& node);
// "Input " + input + " missing views. Please provide left and right views."
std::string GetViewMissingErrorMessage(std::string const& input);
// "Channel selected as " + channel + " is missing. Please connect the correct input."
std::string GetMaskMissingErrorMessage(std::string const& channel);
// "Input " + input + " has fewer than 2 pixels. Please provide a larger image."
std::string GetInputTooSmallErrorMessage(std::string const& input);

} // namespace Zelkor::Binoq
