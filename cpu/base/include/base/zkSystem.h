#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

// Process-level system calls. Safe from any thread; none throws the family's exceptions.
namespace Zelkor::System {

// As the standard snprintf: at most size - 1 characters and a NUL (nothing when size is 0); answers the
// length the whole text would have, or a negative value on an output error.
int Snprintf(char* buffer, std::uint64_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Snprintf over a variable-argument list.
int VSnprintf(char* buffer, std::uint64_t size, const char* format, va_list arguments);
// Suspends the calling thread for that many milliseconds.
void Sleep(std::uint32_t milliseconds);
int GetPID();
// False when the variable is not set (value untouched); otherwise value receives its text, maybe empty.
bool GetEnv(const std::string& name, std::string& value);
// The system's message for an error number (thread-safe).
std::string StrError(int error);
// The system's message for the calling thread's errno.
std::string GetErrorStr();

} // namespace Zelkor::System
