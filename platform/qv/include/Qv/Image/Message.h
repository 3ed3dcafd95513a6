#pragma once

#include <functional>
#include <string>

namespace Qv::Image {

// Message boxes of the host. Types: '!' an error, 'i' an information, '?' a question (yes or no),
// 'w' a warning line (Op::warning). The host application decides how a box is shown and answered
// (`tembra` logs it on standard error and answers a question from its --yes or --no option).
// Without a handler a box is written to standard error and a question answered no.
//
// The handler gets the node's name ("" for none), the type and the text, and answers a question
// (true: yes); its answer to other types is ignored. It may be called from any thread; calls are
// serialised.
using MessageHandler = std::function<bool(const std::string& node, char type, const std::string& text)>;

// Sets the handler (an empty one restores the default) and answers the one it replaces.
MessageHandler setMessageHandler(MessageHandler handler);

// Shows a box through the handler; answers its answer to a question, false for other types.
bool showMessage(const std::string& node, char type, const std::string& text);

// Asks a yes-or-no question outside any node.
inline bool ask(const std::string& text) { return showMessage({}, '?', text); }

} // namespace Qv::Image
