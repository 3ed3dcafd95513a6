#pragma once

#include <string>

// Makes the saved directory the process's working directory again when it goes out of scope. Its user
// passes the current working directory (System::GetCwd) before changing directory. A directory that can
// no longer be entered leaves the working directory where it is; nothing is reported.
class DirRestorer {
public:
    explicit DirRestorer(std::string directory) : _directory(std::move(directory)) {}
    virtual ~DirRestorer();
    DirRestorer(const DirRestorer&) = delete;
    DirRestorer& operator=(const DirRestorer&) = delete;

private:
    std::string _directory;
};
