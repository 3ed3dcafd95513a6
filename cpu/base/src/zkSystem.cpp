#include "base/zkSystem.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace Zelkor::System {

namespace {

// strerror_r comes in two forms: the GNU one answers the text, the POSIX one fills the buffer.
[[maybe_unused]] const char* errorText(int result, const char* buffer) { return result == 0 ? buffer : ""; }
[[maybe_unused]] const char* errorText(const char* result, const char*) { return result; }

} // namespace

int Snprintf(char* buffer, std::uint64_t size, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const int length = VSnprintf(buffer, size, format, arguments);
    va_end(arguments);
    return length;
}

int VSnprintf(char* buffer, std::uint64_t size, const char* format, va_list arguments)
{
    return std::vsnprintf(buffer, size, format, arguments);
}

void Sleep(std::uint32_t milliseconds)
{
    // The whole wait, also beyond the 32-bit count of microseconds usleep takes.
    struct timespec wait{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
}

int GetPID() { return int(getpid()); }

bool GetEnv(const std::string& name, std::string& value)
{
    const char* text = std::getenv(name.c_str());
    if (!text)
        return false;
    value = text;
    return true;
}

std::string StrError(int error)
{
    char buffer[256] = {};
    return errorText(strerror_r(error, buffer, sizeof buffer), buffer);
}

std::string GetErrorStr() { return StrError(errno); }

} // namespace Zelkor::System
