/*
 * Builds the message texts for missing channels, views or masks and for inputs that are too small,
 * by joining the given names into fixed sentences; reporting them is left to the caller.
 */
#include "bridge/zkBinoqErrorMessages.h"

namespace Zelkor::Binoq {

std::string GetChannelMissingErrorMessage(std::string const& input, std::string const& channel)
{
    return "Input " + input + " missing " + channel;
}

std::string GetChannelMissingPleaseAddNodeErrorMessage(std::string const& input, std::string const& channel,
                                                       std::string const& node)
{
    return "Input " + input + " missing " + channel + ". Please add an upstream " + node + " node.";
}

std::string GetViewMissingErrorMessage(std::string const& input)
{
    return "Input " + input + " missing views. Please provide left and right views.";
}

std::string GetMaskMissingErrorMessage(std::string const& channel)
{
    return "Channel selected as " + channel + " is missing. Please connect the correct input.";
}

// The limit of 2 is written into the text; BinoqKRPBase::isInputValid tests width and height
// against the same limit, so change both together.
std::string GetInputTooSmallErrorMessage(std::string const& input)
{
    return "Input " + input + " has fewer than 2 pixels. Please provide a larger image.";
}

} // namespace Zelkor::Binoq
