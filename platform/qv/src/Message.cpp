/*
 * Sends messages to an installed handler, or to stderr when there is none. One mutex covers both
 * the handler's replacement and its call, so messages come out one at a time, and a handler must
 * not call either function here.
 */
#include "Qv/Image/Message.h"

#include <iostream>
#include <mutex>

namespace Qv::Image {

namespace {

std::mutex gMessageLock;
MessageHandler gHandler;

bool DefaultHandler(const std::string& node, char type, const std::string& text) {
  const char* kind = type == '!' ? "error" : type == '?' ? "question" : type == 'w' ? "warning" : "message";
  std::cerr << (node.empty() ? std::string("tembra") : node) << ": " << kind << ": " << text
            << (type == '?' ? " (answered no)" : "") << "\n";
  return false;
}

} // namespace

MessageHandler setMessageHandler(MessageHandler handler) {
  std::lock_guard<std::mutex> guard(gMessageLock);
  // The previous handler goes back to the caller, who can reinstall it later.
  MessageHandler old = std::move(gHandler);
  gHandler = std::move(handler);
  return old;
}

bool showMessage(const std::string& node, char type, const std::string& text) {
  std::lock_guard<std::mutex> guard(gMessageLock);
  const bool answer = gHandler ? gHandler(node, type, text) : DefaultHandler(node, type, text);
  // Only a question can be answered yes.
  return type == '?' && answer;
}

} // namespace Qv::Image
