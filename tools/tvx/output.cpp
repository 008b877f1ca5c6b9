// File reads and writes of the tool.
#include "tools/tvx/output.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace Tvx {

int Fail(const std::string& message) {
    std::fprintf(stderr, "tvx: %s\n", message.c_str());
    return 1;
}

namespace {

// Stream buffer of an output: large writes go straight through, small ones are gathered.
constexpr size_t kOutputBuffer = 1u << 20;

}  // namespace

// Opens at the end so that tellg gives the size at once. An empty file succeeds with no bytes,
// since a read of zero bytes does not fail.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        *error = path + ": cannot open";
        return false;
    }
    // One read of the whole size: a byte-wise stream copy costs more than the work after it.
    const std::streamoff size = in.tellg();
    if (size < 0) {
        *error = path + ": read failed";
        return false;
    }
    bytes->resize(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes->data()), size) || in.gcount() != size) {
        *error = path + ": read failed";
        return false;
    }
    return true;
}

// Closed before the removal, because Windows does not delete a file that is still open. After
// FinishOutput succeeds, open is false and nothing happens here.
OutputFile::~OutputFile() {
    if (!open) return;
    stream.close();
    std::error_code ec;
    std::filesystem::remove(temporary, ec);
}

bool BeginOutput(const std::string& path, OutputFile* out, std::string* error) {
    out->path = path;
    out->temporary = path + ".tmp";
    out->position = 0;
    // Set before the stream is opened, so that the destructor also cleans up after an open that
    // failed.
    out->open = true;
    out->buffer.resize(kOutputBuffer);
    // Must come before open, since a buffer set on an open file may be ignored. The struct
    // declares buffer ahead of stream, so it outlives the stream that uses it.
    out->stream.rdbuf()->pubsetbuf(out->buffer.data(), static_cast<std::streamsize>(out->buffer.size()));
    out->stream.open(out->temporary, std::ios::binary | std::ios::trunc);
    if (!out->stream) {
        *error = out->temporary + ": write failed";
        return false;
    }
    return true;
}

bool WriteOutputAt(OutputFile* out, uint64_t offset, const void* data, size_t size, std::string* error) {
    // Writes in order skip the seek, which would flush the gathered bytes each time. Going back to
    // offset 0 after 1000 bytes does seek.
    if (offset != out->position) out->stream.seekp(static_cast<std::streamoff>(offset));
    out->stream.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out->stream) {
        *error = out->temporary + ": write failed";
        return false;
    }
    out->position = offset + size;
    return true;
}

bool FinishOutput(OutputFile* out, std::string* error) {
    // Closing writes out what is still buffered, so a full disk may show only here, before the
    // target is replaced.
    out->stream.close();
    if (!out->stream) {
        *error = out->temporary + ": write failed";
        return false;
    }
    std::error_code ec;
    // With no earlier target there are no permissions to carry over. A failure to set them does
    // not stop the move, and rename sets ec anew.
    std::filesystem::file_status old = std::filesystem::status(out->path, ec);
    if (!ec && std::filesystem::exists(old))
        std::filesystem::permissions(out->temporary, old.permissions(), ec);
    std::filesystem::rename(out->temporary, out->path, ec);
    if (ec) {
        *error = out->path + ": " + ec.message();
        return false;
    }
    // Cleared only after the rename; until then the destructor still owns the temporary file.
    out->open = false;
    return true;
}

bool WriteOutput(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
    OutputFile out;
    return BeginOutput(path, &out, error) && WriteOutputAt(&out, 0, bytes.data(), bytes.size(), error) &&
           FinishOutput(&out, error);
}

}  // namespace Tvx
