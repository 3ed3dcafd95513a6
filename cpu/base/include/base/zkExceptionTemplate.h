#pragma once

#include "base/zkErrorString.h"

namespace Zelkor::Errors {

// The registry of message templates, one per plug-in, keyed by error number.

// True when the registry holds a template for the number.
bool hasTemplate(ErrorEnum number);
// A copy of the registered template; a template with the number and no formats when there is none.
Template getTemplate(ErrorEnum number);
// Registers a copy under its number; throws ExException::DuplicateTemplate for a second template.
void addTemplate(Template entry);
// True when the registry is not empty.
bool alreadyInitialised();

// Fills the registry with the templates of every error number, once per plug-in: every CPU node calls it
// in its constructor, and later calls (from any thread) return at once. A failure of registration is
// recorded on the error stack and thrown; the registry then stays as it was left.
void Initialise();

} // namespace Zelkor::Errors
