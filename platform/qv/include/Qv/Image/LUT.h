#pragma once

#include <string>

namespace Qv::Image {

class Hash;

// A display look-up table: linear values to the 0..255 display range. The built-in tables: 0 "linear"
// (v * 255) and 1 "sRGB" (the sRGB curve * 255); values are clamped to 0..1 first (NaN gives 0).
class LUT {
public:
  // Built-in table n, or null.
  static LUT* GetBuiltinLUT(int n);
  // The default table for a data type (0: display values, which is "linear"; every type here).
  static LUT* GetDefaultLutForType(int type);

  const std::string& name() const { return _name; }
  // value in 0..255 (not rounded).
  float to_byte(float value) const;
  // Adds what identifies the table to a hash.
  void append(Hash& hash) const;

private:
  LUT(int id, std::string name) : _id(id), _name(std::move(name)) {}
  int _id;
  std::string _name;
};

} // namespace Qv::Image
