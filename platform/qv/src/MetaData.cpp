/*
 * Reads metadata by key; a missing key gives an empty string.
 */
#include "Qv/Image/MetaData.h"

namespace Qv::Image::MetaData {

std::string Bundle::getString(const std::string& key) const {
  auto it = _values.find(key);
  return it == _values.end() ? std::string() : it->second;
}

} // namespace Qv::Image::MetaData
