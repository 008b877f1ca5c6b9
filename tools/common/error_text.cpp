// The tools' table of code names and words; the library's message tables hold texts for
// players and no names, so the tools keep their own.
#include "tools/common/error_text.h"

#include <cstdio>

#include "vexil/core/verr.h"
#include "vexil/core/verr_codes.h"
#include "vexil/os/errors.h"

namespace Tools {

namespace {

// Turns a numeric error code into a phrase for a person, followed in most cases by a name or
// number in parentheses. ErrorText takes the name from the general table, and the words too unless
// the placed table has narrower ones for where the code was met. A code missing from the general
// table goes to TableText, which fetches the library's own message and trims it to fit inside a
// sentence. The tables are constant and the functions keep no state, so calls may come in any
// order.
struct Entry {
    // The search key. The lookup stops at the first row that matches, so a second row with the
    // same code would never be reached.
    uint32_t code;
    // Printed as it stands between the parentheses, so it has to be the exact symbol that a reader
    // would search for.
    const char* name;
    // A clause with no capital at the start and no full stop, because callers put it after a
    // prefix of their own and the name follows it.
    const char* words;
};

// Words that depend on where the code was met, looked up before the general table.
struct PlacedEntry {
    // Has to equal the caller's place for the row to count. No row uses kFiles, the default place,
    // so such calls get the general words.
    ErrorPlace place;
    // Needs a row in kEntries as well: the name comes from there, and without one these words
    // would be dropped for the message table's text.
    uint32_t code;
    // Replaces only the words of the general row; the name in parentheses stays the same.
    const char* words;
};

// One code can appear once for each place. For example, kErrorFileNotFound reads "the file is not
// in the archive" for kArchive and "the key or value does not exist" for kRegistry, both followed
// by "(ERROR_FILE_NOT_FOUND)".
constexpr PlacedEntry kPlaced[] = {
    {ErrorPlace::kArchive, VOs::kErrorFileNotFound, "the file is not in the archive"},
    {ErrorPlace::kArchive, VEXIL_ERROR_NOT_IN_ARCHIVE, "the file is not in the archive"},
    {ErrorPlace::kRegistry, VOs::kErrorFileNotFound, "the key or value does not exist"},
    {ErrorPlace::kRegistry, VOs::kErrorPathNotFound, "a key on the path does not exist"},
    {ErrorPlace::kRegistry, VOs::kErrorAccessDenied, "access to the key is denied"},
};

// System codes come first, then the library's own; the grouping is for readers, as the search runs
// through all rows. The success code has a row because a caller may report a failure for which no
// error was set, and "success" would mislead there.
constexpr Entry kEntries[] = {
    {VOs::kErrorSuccess, "ERROR_SUCCESS", "the call failed without giving a reason"},
    {VOs::kErrorInvalidFunction, "ERROR_INVALID_FUNCTION", "the operation is not supported here"},
    {VOs::kErrorFileNotFound, "ERROR_FILE_NOT_FOUND", "the file does not exist"},
    {VOs::kErrorPathNotFound, "ERROR_PATH_NOT_FOUND", "a folder on the path does not exist"},
    {VOs::kErrorTooManyOpenFiles, "ERROR_TOO_MANY_OPEN_FILES", "too many files are open"},
    {VOs::kErrorAccessDenied, "ERROR_ACCESS_DENIED", "access is denied"},
    {VOs::kErrorInvalidHandle, "ERROR_INVALID_HANDLE", "the handle is not valid"},
    {VOs::kErrorNotEnoughMemory, "ERROR_NOT_ENOUGH_MEMORY", "there is not enough memory"},
    {VOs::kErrorOutOfMemory, "ERROR_OUTOFMEMORY", "there is not enough memory"},
    {VOs::kErrorInvalidDrive, "ERROR_INVALID_DRIVE", "the drive does not exist"},
    {VOs::kErrorNotSameDevice, "ERROR_NOT_SAME_DEVICE", "the file cannot move to another device"},
    {VOs::kErrorNoMoreFiles, "ERROR_NO_MORE_FILES", "there are no more files"},
    {VOs::kErrorWriteProtect, "ERROR_WRITE_PROTECT", "the medium is write-protected"},
    {VOs::kErrorNotReady, "ERROR_NOT_READY", "the device is not ready"},
    {VOs::kErrorSharingViolation, "ERROR_SHARING_VIOLATION", "another program has the file open"},
    {VOs::kErrorLockViolation, "ERROR_LOCK_VIOLATION", "another program has locked part of the file"},
    {VOs::kErrorHandleEof, "ERROR_HANDLE_EOF", "the file ends before its data does"},
    {VOs::kErrorHandleDiskFull, "ERROR_HANDLE_DISK_FULL", "the disk is full"},
    {VOs::kErrorNotSupported, "ERROR_NOT_SUPPORTED", "the request is not supported"},
    {VOs::kErrorFileExists, "ERROR_FILE_EXISTS", "the file exists already"},
    {VOs::kErrorInvalidParameter, "ERROR_INVALID_PARAMETER", "a value given is not valid"},
    {VOs::kErrorBrokenPipe, "ERROR_BROKEN_PIPE", "the other end of the pipe has closed"},
    {VOs::kErrorProcNotFound, "ERROR_PROC_NOT_FOUND", "a function the program needs is missing"},
    {VOs::kErrorDiskFull, "ERROR_DISK_FULL", "the disk is full"},
    {VOs::kErrorInsufficientBuffer, "ERROR_INSUFFICIENT_BUFFER", "the data does not fit the space for it"},
    {VOs::kErrorInvalidName, "ERROR_INVALID_NAME", "the name is not valid"},
    {VOs::kErrorDirNotEmpty, "ERROR_DIR_NOT_EMPTY", "the folder is not empty"},
    {VOs::kErrorBadPathName, "ERROR_BAD_PATHNAME", "the path is not valid"},
    {VOs::kErrorBusy, "ERROR_BUSY", "the resource is in use"},
    {VOs::kErrorAlreadyExists, "ERROR_ALREADY_EXISTS", "it exists already"},
    {VOs::kErrorFilenameExcedRange, "ERROR_FILENAME_EXCED_RANGE", "the name or path is too long"},
    {VOs::kErrorMoreData, "ERROR_MORE_DATA", "there is more data than room for it"},
    {VOs::kErrorWaitTimeout, "WAIT_TIMEOUT", "the wait timed out"},
    {VOs::kErrorNoMoreItems, "ERROR_NO_MORE_ITEMS", "there are no more items"},
    {VOs::kErrorBadExeFormat, "ERROR_BAD_EXE_FORMAT", "the file is not a program"},
    {VOs::kErrorDirectory, "ERROR_DIRECTORY", "the name is not a folder"},
    {VOs::kErrorPartialCopy, "ERROR_PARTIAL_COPY", "only part of the data could be read"},
    {VOs::kErrorMrMidNotFound, "ERROR_MR_MID_NOT_FOUND", "the message table has no text for the code"},
    {VOs::kErrorInvalidAddress, "ERROR_INVALID_ADDRESS", "the address is not valid"},
    {VOs::kErrorFileInvalid, "ERROR_FILE_INVALID", "the file cannot be used so (an empty file, for one)"},
    {1011, "ERROR_CANTOPEN", "the registry key cannot be opened"},
    {1015, "ERROR_REGISTRY_CORRUPT", "the registry's store is damaged"},
    {1016, "ERROR_REGISTRY_IO_FAILED", "the registry's store cannot be read or written"},
    {1018, "ERROR_KEY_DELETED", "the key was deleted"},
    {VOs::kErrorProcessAborted, "ERROR_PROCESS_ABORTED", "the process ended unexpectedly"},
    {VOs::kErrorNoUnicodeTranslation, "ERROR_NO_UNICODE_TRANSLATION",
     "the text has characters that do not convert"},
    {VOs::kErrorNotAuthenticated, "ERROR_NOT_AUTHENTICATED", "the data is not authenticated"},
    {VOs::kErrorInvalidWindowHandle, "ERROR_INVALID_WINDOW_HANDLE", "the window does not exist"},
    {VOs::kErrorNoSystemResources, "ERROR_NO_SYSTEM_RESOURCES", "the system is out of resources"},
    {VOs::kErrorTimeout, "ERROR_TIMEOUT", "the operation timed out"},
    {VOs::kErrorResourceDataNotFound, "ERROR_RESOURCE_DATA_NOT_FOUND",
     "the program has no such resource data"},
    {VOs::kErrorResourceTypeNotFound, "ERROR_RESOURCE_TYPE_NOT_FOUND",
     "the program has no resources of the type"},
    {VOs::kErrorResourceNameNotFound, "ERROR_RESOURCE_NAME_NOT_FOUND",
     "the program has no resource of the name"},
    {VOs::kErrorCantAccessFile, "ERROR_CANT_ACCESS_FILE", "the file cannot be accessed"},

    {VEXIL_ERROR_ASSERTION, "VEXIL_ERROR_ASSERTION", "an internal check failed"},
    {VEXIL_ERROR_BAD_ARGUMENT, "VEXIL_ERROR_BAD_ARGUMENT", "an argument is not valid"},
    {VEXIL_ERROR_NOT_ARCHIVE, "VEXIL_ERROR_NOT_ARCHIVE",
     "the file is no archive, or its header or tables are damaged"},
    {VEXIL_ERROR_NOT_ENOUGH_ARGUMENTS, "VEXIL_ERROR_NOT_ENOUGH_ARGUMENTS", "arguments are missing"},
    {VEXIL_ERROR_NOT_IMPLEMENTED, "VEXIL_ERROR_NOT_IMPLEMENTED", "the operation is not implemented"},
    {VEXIL_ERROR_NOT_IN_ARCHIVE, "VEXIL_ERROR_NOT_IN_ARCHIVE", "the file is not in an archive"},
    {VEXIL_ERROR_NOT_INITIALIZED, "VEXIL_ERROR_NOT_INITIALIZED", "the library is not set up for this"},
    {VEXIL_ERROR_REQUIRES_CODEC, "VEXIL_ERROR_REQUIRES_CODEC",
     "the data needs a codec that this reader lacks"},
    {VEXIL_ERROR_REQUIRES_CODEC_2, "VEXIL_ERROR_REQUIRES_CODEC_2",
     "the data needs a codec that this reader lacks"},
    {VEXIL_ERROR_REQUIRES_CODEC_3, "VEXIL_ERROR_REQUIRES_CODEC_3",
     "the data needs a codec that this reader lacks"},
    {VEXIL_ERROR_REQUIRES_UPGRADE, "VEXIL_ERROR_REQUIRES_UPGRADE", "the data needs a newer reader"},
    {VEXIL_ERROR_VERSION_MISMATCH, "VEXIL_ERROR_VERSION_MISMATCH",
     "the format's version is not one this reader knows"},
    {VEXIL_ERROR_MEMORY_CORRUPT, "VEXIL_ERROR_MEMORY_CORRUPT", "the program's memory is damaged"},
    {VEXIL_ERROR_ACCESS_OUT_OF_BOUNDS, "VEXIL_ERROR_ACCESS_OUT_OF_BOUNDS", "a read would leave its data"},
    {VEXIL_ERROR_FILE_CORRUPT, "VEXIL_ERROR_FILE_CORRUPT", "the archive's data is damaged"},
    {VEXIL_ERROR_FATAL_EXCEPTION, "VEXIL_ERROR_FATAL_EXCEPTION", "the program met a fatal exception"},
    {VEXIL_ERROR_FATAL_CONDITION, "VEXIL_ERROR_FATAL_CONDITION", "the program met a fatal condition"},
};

// The message table's text as words: one line, without its full stop and its capital.
std::string TableText(uint32_t code) {
    // The initializer zeroes the whole buffer, so it holds a valid empty string before the call.
    char text[512] = "";
    // A zero return means there is no text; the empty string tells ErrorText to use its own
    // fallback.
    if (VErr::GetErrorText(code, text, sizeof text) == 0) return "";
    std::string words(text);
    // "Access is denied.\r\n" becomes "Access is denied". The emptiness test comes first because
    // back() on an empty string is undefined, and a text made up only of these characters is
    // consumed whole.
    while (!words.empty() &&
           (words.back() == '\n' || words.back() == '\r' || words.back() == ' ' || words.back() == '.'))
        words.pop_back();
    // Runs after the trimming, so only breaks inside the text are left. Each character is replaced
    // singly: an inner "\r\n" becomes two spaces.
    for (char& c : words)
        if (c == '\r' || c == '\n') c = ' ';
    // The second letter must be lower case, which tells an ordinary word from a symbol or
    // abbreviation: "Access" becomes "access", while "VEXIL_ERROR_ASSERTION" keeps its capitals.
    if (words.size() > 1 && words[0] >= 'A' && words[0] <= 'Z' && words[1] >= 'a' && words[1] <= 'z')
        words[0] = static_cast<char>(words[0] - 'A' + 'a');
    return words;
}

}  // namespace

std::string ErrorText(uint32_t code, ErrorPlace place) {
    // Stays null when the place has no wording of its own for the code.
    const char* words = nullptr;
    // Has no early exit, so the last matching row would win; each pair of place and code is listed
    // once.
    for (const PlacedEntry& entry : kPlaced)
        if (entry.place == place && entry.code == code) words = entry.words;
    // kErrorAccessDenied met in the registry gives "access to the key is denied
    // (ERROR_ACCESS_DENIED)", and with the default place "access is denied (ERROR_ACCESS_DENIED)".
    for (const Entry& entry : kEntries) {
        if (entry.code == code)
            return std::string(words != nullptr ? words : entry.words) + " (" + entry.name + ")";
    }
    // The number takes ten characters and a terminator, so 16 bytes hold any 32-bit code.
    char number[16];
    // Padded to eight digits, so that codes line up in one form: 0x4D2 prints as 0x000004D2.
    std::snprintf(number, sizeof number, "0x%08X", code);
    std::string text = TableText(code);
    // A library code's table text is its symbolic name, which names it better than a number.
    if (!text.empty() && text.find(' ') == std::string::npos) return "an error of the library (" + text + ")";
    // Reached with no text or with text of several words; the number is kept in both cases, as it
    // is the only exact identification left. With no text, 0x4D2 gives "an unknown error
    // (0x000004D2)".
    return (text.empty() ? std::string("an unknown error") : text) + " (" + number + ")";
}

}  // namespace Tools
