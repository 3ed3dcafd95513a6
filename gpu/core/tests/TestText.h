#pragma once

#include "core/zkExceptionDecoration.h"

#include <sstream>
#include <string>

namespace CoreTest {

// templateText with its fields filled from decoration, as formatMessage writes it.
inline std::string fill(Zelkor::Base::ExceptionDecoration const& decoration, std::string const& templateText)
{
    std::ostringstream os;
    decoration.formatMessage(os, templateText);
    return os.str();
}

} // namespace CoreTest
