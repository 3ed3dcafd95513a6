/*
 * Ties one block of image memory to an object's lifetime: construction throws OutOfMemory if the
 * allocator returns null, and destruction frees the block.
 */
#include "imaging/zkDataHandle.h"

#include <base/zkException.h>
#include <base/zkImgAlloc.h>

namespace Zelkor::Image {

DataHandle::DataHandle(std::size_t bytes) : _block(ZkImgAlloc(bytes))
{
    if (!_block)
        throw Exceptions::OutOfMemory("unknown()", "Image/src/zkImage", __LINE__, double(bytes), "Image allocation");
}

DataHandle::~DataHandle()
{
    if (_block)
        ZkImgFree(_block);
}

} // namespace Zelkor::Image
