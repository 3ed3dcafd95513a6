#pragma once

#include <map>
#include <string>

namespace Qv::Image::MetaData {

// What an image node knows about its image beyond the pixels, as named texts ("input/filename",
// "exr/compression", ...). Nodes pass their input's bundle on unless they change it.
class Bundle {
public:
  bool empty() const { return _values.empty(); }
  std::size_t size() const { return _values.size(); }
  // The text under key; "" when there is none.
  std::string getString(const std::string& key) const;
  bool has(const std::string& key) const { return _values.count(key) != 0; }
  void setData(const std::string& key, const std::string& value) { _values[key] = value; }
  void erase(const std::string& key) { _values.erase(key); }
  const std::map<std::string, std::string>& values() const { return _values; }

  bool operator==(const Bundle&) const = default;

private:
  std::map<std::string, std::string> _values;
};

} // namespace Qv::Image::MetaData
