#pragma once

#include "Qv/Image/Op.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Qv::Image {

// The registered node classes, and what each plug-in load registered or had refused.
class DescriptionRegistry {
public:
  static DescriptionRegistry& instance();

  bool add(const Op::Description* description);
  const Op::Description* find(const std::string& name) const;
  std::vector<std::string> classNames() const;
  void remove(const std::vector<std::string>& names);

  // Brackets the opening of one plug-in file (the loader serialises loads).
  struct LoadOutcome {
    std::vector<std::string> accepted;
    std::vector<std::string> rejected;  // reasons
  };
  void beginLoad(const std::string& file);
  LoadOutcome endLoad();
  const char* loadingFile();

private:
  mutable std::mutex _lock;
  std::map<std::string, const Op::Description*> _byName;
  std::unique_ptr<std::string> _loading;
  std::vector<std::unique_ptr<std::string>> _files;
  std::vector<std::string> _accepted;
  std::vector<std::string> _rejected;
};

} // namespace Qv::Image
