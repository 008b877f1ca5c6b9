// VChecksum: whole-buffer and whole-file checksums beside the archive module, for tools and
// hosts that compare files with the values kept in "(attributes)". Each fails with
// ERROR_INVALID_PARAMETER (87) for a missing argument.
#pragma once
#include <cstdint>

namespace VChecksum {

// The CRC-32 (zlib's) of the whole file at path, read through a cursor stack in pieces of
// 32,768 bytes; 0 on failure, with the last error of the open or of the read that came up
// short (38 when the file ended early without one). An empty file also gives 0.
uint32_t GetFileCrc(const char* path);
// The MD5 digest of length bytes at data into digest. True when the digest is non-zero.
bool GetBufferMD5(const void* data, uint32_t length, uint8_t digest[16]);

}  // namespace VChecksum
