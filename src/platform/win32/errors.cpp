/*
 * Wraps the thread's last-error code and, for a CriticalErrorsOff object's lifetime, replaces the
 * process-wide error mode.
 */
#include "platform/win32/win32.h"

namespace arclha::platform {

uint32_t LastError() {
    return ::GetLastError();
}

void SetLastError(uint32_t code) {
    ::SetLastError(code);
}

CriticalErrorsOff::CriticalErrorsOff() : saved_(::SetErrorMode(SEM_FAILCRITICALERRORS)) {}

CriticalErrorsOff::~CriticalErrorsOff() {
    ::SetErrorMode(saved_);
}

}  // namespace arclha::platform
