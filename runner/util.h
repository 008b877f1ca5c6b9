// Driver utilities: paths, error texts, the logged registry wrappers and the instance guard.
#pragma once
#include <cstdint>

// The driver's path buffers hold 260 characters.
inline constexpr uint32_t kPathSize = 260;

void PathJoin(char* path, const char* name, uint32_t size);
char* PathFileName(char* path);
const char* PathFileName(const char* path);
void PathRemoveFileName(char* path);
int GetExecutablePath(char* buffer, uint32_t size);
int GetExecutableFolder(char* buffer, uint32_t size);
// Both return the one static error-text buffer, overwritten by every call.
const char* ErrorText(uint32_t code);
const char* LastErrorText();
void TrimLineEnds(char* text);

// Logged registry wrappers over VReg.
void ReportRegistryError(const char* key, const char* valueName, bool saving);
int LoadRegString(const char* key, const char* valueName, uint32_t flags, char* buffer, uint32_t size,
                  bool reportMissing);
int SaveRegData(const char* key, const char* valueName, uint32_t flags, const void* data, uint32_t size);
int SaveRegString(const char* key, const char* valueName, uint32_t flags, const char* text);
int SaveRegNumber(const char* key, const char* valueName, uint32_t flags, uint32_t number);

// 1 when another instance marked by the event name exists (its window, if any, is brought
// forward); 0 otherwise. With a handle place, the event's handle is handed back there.
int FindOtherInstance(const char* windowClass, const char* eventName, void** handlePlace);
