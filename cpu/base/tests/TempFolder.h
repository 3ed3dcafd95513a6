#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

// The names in order, for listings whose order is the file system's.
inline std::vector<std::string> sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// A fresh folder per test, removed afterwards (permissions restored first).
class TempFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        root = std::filesystem::temp_directory_path() /
               ("zk_" + std::to_string(getpid()) + "_" + test->test_suite_name() + "_" + test->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
    }
    void TearDown() override
    {
        std::error_code ignored;
        for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
        std::filesystem::remove_all(root, ignored);
    }

    // Makes a file (and its folders) under the root; answers its path as text.
    std::string file(const std::string& relative, const std::string& content = "x")
    {
        const auto path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << content;
        return path.string();
    }
    std::string folder(const std::string& relative)
    {
        std::filesystem::create_directories(root / relative);
        return (root / relative).string();
    }
    std::string at(const std::string& relative) const { return (root / relative).string(); }

    // True when permissions are not enforced (running as root).
    static bool permissionsIgnored() { return geteuid() == 0; }

    std::filesystem::path root;
};
