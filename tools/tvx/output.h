// Whole-file reads and the replacing write that every tvx command that writes uses, and the
// way every command reports a failure.
#pragma once
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace Tvx {

// Reports a failure on standard error as "tvx: MESSAGE"; returns the exit status of a failed
// command.
int Fail(const std::string& message);

// Reads the whole file; false with a message when it cannot be read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

// Writes beside the target first and renames, so that a failure leaves no half file and the
// old one untouched. A file that is replaced keeps its permissions (a signed program stays
// executable).
bool WriteOutput(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error);

// The same replacing write in pieces, for outputs too large to hold: BeginOutput opens the
// file beside the target, WriteOutputAt puts bytes at any offset (in order, or back over
// bytes written before), FinishOutput closes it and moves it into place. An output that is
// not finished is removed when it goes out of scope, leaving the target as it was.
struct OutputFile {
    std::string path;
    std::string temporary;
    std::vector<char> buffer;
    std::ofstream stream;
    uint64_t position = 0;
    bool open = false;
    ~OutputFile();
};
bool BeginOutput(const std::string& path, OutputFile* out, std::string* error);
bool WriteOutputAt(OutputFile* out, uint64_t offset, const void* data, size_t size, std::string* error);
bool FinishOutput(OutputFile* out, std::string* error);

}  // namespace Tvx
