// The program that the fault-injection tests end at a chosen call (vexil/os/posix/fault.h).
// Through the layer it creates the file named by its argument, writes the given number of
// bytes (i % 251) into it in one write, closes it and renames it to the name with ".done"
// added. Exit code 0 when all of it succeeded, 1 when a step failed, 2 for bad arguments.
#include <cstdlib>
#include <string>
#include <vector>

#include "vexil/os/file.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::string path = argv[1];
    std::vector<unsigned char> data(static_cast<size_t>(std::strtoul(argv[2], nullptr, 10)));
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i % 251);
    VOs::FileHandle file = VOs::FileOpen(path.c_str(), VOs::kFileWrite, VOs::kShareNone, VOs::kCreateAlways);
    if (file == nullptr) return 1;
    uint32_t written = 0;
    bool ok = VOs::FileWrite(file, data.data(), static_cast<uint32_t>(data.size()), &written) &&
              written == data.size();
    ok = VOs::FileClose(file) && ok;
    ok = ok && VOs::FileMove(path.c_str(), (path + ".done").c_str(), true);
    return ok ? 0 : 1;
}
