/*
 * Instantiates the exception value template for int, text, unsigned long and device implementation
 * pointers.
 */
#include "core/zkExceptionInfo.h"

namespace Zelkor::Base {

ExceptionInfoBase::~ExceptionInfoBase() = default;

template class ExceptionInfo<int>;
template class ExceptionInfo<std::string>;
template class ExceptionInfo<unsigned long>;
template class ExceptionInfo<Zelkor::Device::Impl::DeviceBaseImpl*>;

} // namespace Zelkor::Base
