#pragma once

// Loads the test plug-ins of the build once and reaches the counters they export.

#include "Qv/Image/PluginLoader.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdlib>
#include <string>

namespace QvTest {

// TEMBRA_TEST_PLUGIN_DIR, or else the test-plugins folder of TEMBRA_BUILD_DIR.
inline std::string pluginDir() {
  if (const char* dir = std::getenv("TEMBRA_TEST_PLUGIN_DIR")) return dir;
  if (const char* build = std::getenv("TEMBRA_BUILD_DIR")) return std::string(build) + "/test-plugins";
  return "test-plugins";
}

inline std::string pluginFile(const std::string& name) { return pluginDir() + "/" + name + ".so"; }

// Loads QvTestPlanar.so and QvTestNodes.so; fails the test when they do not load.
inline void loadTestPlugins() {
  for (const char* name : {"QvTestPlanar", "QvTestNodes"}) {
    Qv::Image::PluginLoader::Failure failure;
    ASSERT_TRUE(Qv::Image::PluginLoader::load(pluginFile(name), &failure)) << failure.file << ": " << failure.reason;
  }
}

// Loads the test plug-ins and one more test plug-in of the build; fails the test when they do not load.
inline void loadTestPlugins(const std::string& extra) {
  loadTestPlugins();
  Qv::Image::PluginLoader::Failure failure;
  ASSERT_TRUE(Qv::Image::PluginLoader::load(pluginFile(extra), &failure)) << failure.file << ": " << failure.reason;
}

// An exported counter of a loaded test plug-in.
inline int counter(const char* plugin, const char* symbol) {
  void* handle = dlopen(pluginFile(plugin).c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_LOCAL);
  if (!handle) return -1;
  auto f = reinterpret_cast<int (*)()>(dlsym(handle, symbol));
  const int value = f ? f() : -1;
  dlclose(handle);
  return value;
}

} // namespace QvTest
