/*
 * Returns to the stored directory on destruction, unless it is empty.
 */
#include "base/zkDirRestorer.h"

#include "base/zkFileUtils.h"

DirRestorer::~DirRestorer()
{
    if (!_directory.empty())
        Zelkor::System::ChDir(_directory);
}
