// Inside the POSIX layer: errno to Windows error codes.
#pragma once
#include <cstdint>

namespace VOs {

uint32_t ErrorFromErrno(int error);
void SetLastErrorFromErrno(int error);

}  // namespace VOs
