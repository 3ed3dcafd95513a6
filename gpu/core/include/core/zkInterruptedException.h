#pragma once

namespace Zelkor::Base {

// Base of exceptions that carry nothing; not polymorphic and not a Zelkor::Base::Exception.
class MessageException {};

// Raised when the host aborts a render. Catch sites catch it before Exception and end the work without a
// message; handlers of Exception never see it.
class InterruptedException : public MessageException {};

} // namespace Zelkor::Base
