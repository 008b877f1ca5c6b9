// Command-line files and folders, and manifests.
#include "tools/tvx/inputs.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

namespace Tvx {

namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeUnixEpoch = 116444736000000000;

// The archive and the script separate folders with a backslash, while generic_string() gives
// forward slashes on every system.
std::string Slashes(std::string name) {
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

// Adds the regular files below the folder, at any depth. The list is completed before the first
// file is read, so an error in the walk adds nothing, but a file that cannot be read leaves those
// before it in *files. An empty folder adds nothing and succeeds.
bool AddFolder(const fs::path& folder, const std::string& prefix, const FileEntry& proto,
               std::vector<FileEntry>* files, std::string* error) {
    std::error_code ec;
    std::vector<fs::path> paths;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) paths.push_back(it->path());
    if (ec) {
        *error = folder.string() + ": " + ec.message();
        return false;
    }
    // A directory is listed in no particular order. Sorting makes the order of the entries the
    // same on each run over the same names.
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
        FileEntry entry = proto;
        std::string relative = Slashes(path.lexically_relative(folder).generic_string());
        // With the prefix "data", the file "maps/a.bin" is stored as "data\maps\a.bin"; without
        // one, as "maps\a.bin". The folder's own name is not part of it.
        entry.storedName = prefix.empty() ? relative : prefix + "\\" + relative;
        if (!ReadSource(path.string(), &entry, error)) return false;
        files->push_back(std::move(entry));
    }
    return true;
}

// A missing key is no error: *value keeps what the caller put there, and this is how defaults
// reach a file that does not mention the option. GetUnsigned works the same way.
bool GetBool(const Json& object, const char* key, bool* value, std::string* error) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_boolean()) {
        *error = std::string("\"") + key + "\" must be true or false";
        return false;
    }
    *value = it->get<bool>();
    return true;
}

bool GetUnsigned(const Json& object, const char* key, uint64_t limit, uint64_t* value, std::string* error) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    // The parser marks only non-negative whole numbers as unsigned, so -1, 1.0 and "1" are refused
    // before the limit is compared.
    if (!it->is_number_unsigned() || it->get<uint64_t>() > limit) {
        *error = std::string("\"") + key + "\" must be a whole number from 0 to " + std::to_string(limit);
        return false;
    }
    *value = it->get<uint64_t>();
    return true;
}

// Refuses keys that are not in the list, so that a misspelled option stops the build instead of
// silently leaving its default in force.
bool CheckKeys(const Json& object, std::initializer_list<const char*> keys, const char* where,
               std::string* error) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return it.key() == k; })) {
            *error = std::string("unknown key \"") + it.key() + "\" in " + where;
            return false;
        }
    }
    return true;
}

// The per-file options of a manifest object (the defaults or one file).
bool ReadFileOptions(const Json& object, FileEntry* entry, std::string* error) {
    auto codec = object.find("codec");
    if (codec != object.end()) {
        if (!codec->is_string() || !ParseCodecs(codec->get<std::string>(), &entry->codecMask)) {
            *error = "\"codec\" must be \"none\", codec names joined with '+' or a hex mask";
            return false;
        }
    }
    // The numbers are read into 64-bit copies that start from the entry's present values. The
    // limits 0xFFFF and 0xFF are checked there first, so the narrowing casts below cannot cut
    // anything off.
    uint64_t locale = entry->locale, platform = entry->platform, time = entry->fileTime;
    if (!GetBool(object, "imploded", &entry->imploded, error) ||
        !GetBool(object, "encrypt", &entry->encrypt, error) ||
        !GetBool(object, "position_keyed", &entry->positionKeyed, error) ||
        !GetBool(object, "single_unit", &entry->singleUnit, error) ||
        !GetBool(object, "delete", &entry->deletionMarker, error) ||
        !GetUnsigned(object, "locale", 0xFFFF, &locale, error) ||
        !GetUnsigned(object, "platform", 0xFF, &platform, error) ||
        !GetUnsigned(object, "time", UINT64_MAX, &time, error))
        return false;
    entry->locale = static_cast<uint16_t>(locale);
    entry->platform = static_cast<uint8_t>(platform);
    entry->fileTime = time;
    return true;
}

}  // namespace

// Fills in the contents and time of an entry and leaves its name and options alone. A regular file
// is only noted by path and size, with data left empty; anything else is read into data at once,
// with source left empty.
bool ReadSource(const std::string& path, FileEntry* entry, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot open";
        return false;
    }
    std::error_code ec;
    // On some systems a folder can be opened like a file, so the successful open above does not
    // rule one out.
    if (fs::is_directory(path, ec)) {
        *error = path + ": is a folder, not a file";
        return false;
    }
    // The entry is often a copy of a prototype or of defaults, and whatever contents it brought
    // along must not mix with the new ones.
    entry->data.clear();
    entry->source.clear();
    entry->sourceSize = 0;
    if (fs::is_regular_file(path, ec)) {
        // Read while the archive is written, so that a build never holds its files.
        const std::streamoff size = in.seekg(0, std::ios::end).tellg();
        // tellg() gives -1 after a failed seek, which would become an enormous size in the
        // unsigned field.
        if (size < 0) {
            *error = path + ": read failed";
            return false;
        }
        entry->source = path;
        entry->sourceSize = static_cast<uint64_t>(size);
    } else {
        // A pipe or a device has no size to go by and may not be read twice: read it now.
        entry->data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (in.bad()) {
            *error = path + ": read failed";
            return false;
        }
    }
    // A time that cannot be read is no failure: the entry then keeps the fileTime it came with.
    auto written = fs::last_write_time(path, ec);
    if (!ec) {
        // Counts from 1970 in steps of 100 ns and then moves the start to 1601. One second after
        // the start of 1970 is 10000000 steps, which gives 116444736010000000.
        auto since = std::chrono::file_clock::to_sys(written).time_since_epoch();
        int64_t ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
        entry->fileTime = static_cast<uint64_t>(ticks + kFileTimeUnixEpoch);
    }
    return true;
}

// An absolute path is cut down to its last part, so that the folders of the building machine do
// not get into the archive. A relative one keeps its folders once tidied: "./data/../maps/a.bin"
// becomes "maps\a.bin".
std::string DefaultStoredName(const std::string& path) {
    fs::path p(path);
    if (p.is_absolute()) return p.filename().string();
    std::string name = p.lexically_normal().generic_string();
    return Slashes(name);
}

bool AddArgument(const std::string& argument, const FileEntry& proto, std::vector<FileEntry>* files,
                 std::string* error) {
    // The first equals sign divides, so "a=b=c" reads the file "a" and stores it as "b=c". A path
    // that holds an equals sign itself cannot be given this way.
    size_t equals = argument.find('=');
    std::string path = argument.substr(0, equals);
    std::string stored = equals == std::string::npos ? std::string() : argument.substr(equals + 1);
    if (path.empty() || (equals != std::string::npos && stored.empty())) {
        *error = "\"" + argument + "\": expected FILE or FILE=STORED_NAME";
        return false;
    }
    std::error_code ec;
    // For a folder, the text after the equals sign is the prefix of all names in it, not the name
    // of one file.
    if (fs::is_directory(path, ec)) return AddFolder(path, stored, proto, files, error);
    FileEntry entry = proto;
    entry.storedName = stored.empty() ? DefaultStoredName(path) : stored;
    if (!ReadSource(path, &entry, error)) return false;
    files->push_back(std::move(entry));
    return true;
}

bool ReadManifest(const std::string& path, const FileEntry& proto, ArchiveOptions* options,
                  std::vector<FileEntry>* files, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot open";
        return false;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The last argument turns exceptions off: broken JSON comes back as a discarded value, which
    // the next test catches.
    Json root = Json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object()) {
        *error = path + ": not a JSON object";
        return false;
    }
    std::string where = path + ": ";
    if (!CheckKeys(root,
                   {"sector_shift", "hash_entries", "attributes", "listfile", "reserve_signature", "defaults",
                    "files"},
                   "the manifest", error)) {
        *error = where + *error;
        return false;
    }
    // Starts from the caller's options, so a manifest that leaves a key out does not reset it.
    uint64_t shift = options->sectorShift, hashEntries = options->hashEntries;
    if (!GetUnsigned(root, "sector_shift", 31, &shift, error) ||
        !GetUnsigned(root, "hash_entries", 0xFFFFFFFF, &hashEntries, error) ||
        !GetBool(root, "listfile", &options->listfile, error) ||
        !GetBool(root, "reserve_signature", &options->reserveSignature, error)) {
        *error = where + *error;
        return false;
    }
    options->sectorShift = static_cast<uint32_t>(shift);
    options->hashEntries = static_cast<uint32_t>(hashEntries);
    auto attributes = root.find("attributes");
    if (attributes != root.end()) {
        std::string list;
        if (attributes->is_string()) {
            list = attributes->get<std::string>();
        } else if (attributes->is_array()) {
            for (const Json& item : *attributes) {
                // A "?" marks a list with an item that is no string. It stays to the end, and the
                // next line then skips get<std::string>(), which would throw for such an item. A
                // proper array is joined with commas: ["crc", "time"] becomes "crc,time".
                if (!item.is_string()) list = "?";
                if (list != "?") list += (list.empty() ? "" : ",") + item.get<std::string>();
            }
            if (attributes->empty()) list = "none";
        }
        if (!ParseAttributes(list, &options->attributes)) {
            *error = where + "\"attributes\" must list crc, time and md5";
            return false;
        }
    }

    static const std::initializer_list<const char*> kFileKeys = {
        "name",   "source",         "text",        "codec",  "imploded", "encrypt",
        "delete", "position_keyed", "single_unit", "locale", "platform", "time"};
    // Options build up in three layers: the caller's prototype, then "defaults", then the file's
    // own keys. Each layer changes only what it mentions.
    FileEntry defaults = proto;
    auto defaultsIt = root.find("defaults");
    if (defaultsIt != root.end()) {
        if (!defaultsIt->is_object() || !CheckKeys(*defaultsIt, kFileKeys, "\"defaults\"", error) ||
            !ReadFileOptions(*defaultsIt, &defaults, error)) {
            // The test above stops at a value that is not an object before anything has set a
            // message, so the message is supplied here.
            if (error->empty() || !defaultsIt->is_object()) *error = "\"defaults\" must be an object";
            *error = where + *error;
            return false;
        }
    }
    auto list = root.find("files");
    if (list == root.end() || !list->is_array()) {
        *error = where + "\"files\" must be an array";
        return false;
    }
    fs::path base = fs::path(path).parent_path();
    // Entries are appended as they are checked, so after a failure *files holds those before the
    // bad one and the caller should not use it. The number in the message counts from 0.
    for (size_t i = 0; i < list->size(); ++i) {
        const Json& item = (*list)[i];
        std::string at = where + "file " + std::to_string(i) + ": ";
        if (!item.is_object()) {
            *error = at + "not an object";
            return false;
        }
        FileEntry entry = defaults;
        if (!CheckKeys(item, kFileKeys, "a file", error) || !ReadFileOptions(item, &entry, error)) {
            *error = at + *error;
            return false;
        }
        auto name = item.find("name");
        auto source = item.find("source");
        auto inlineText = item.find("text");
        if ((name != item.end() && !name->is_string()) || (source != item.end() && !source->is_string()) ||
            (inlineText != item.end() && !inlineText->is_string())) {
            *error = at + "\"name\", \"source\" and \"text\" must be strings";
            return false;
        }
        if (source != item.end() && inlineText != item.end()) {
            *error = at + "give \"source\" or \"text\", not both";
            return false;
        }
        if (source != item.end()) {
            fs::path p(source->get<std::string>());
            // ReadSource overwrites fileTime with the file's own time. A time written in the
            // manifest, for the file or in "defaults", has to win, so it is saved before the call
            // and put back after it. A time that comes only from the prototype does give way to
            // the file's.
            bool explicitTime =
                item.contains("time") || (defaultsIt != root.end() && defaultsIt->contains("time"));
            uint64_t time = entry.fileTime;
            if (!ReadSource((p.is_absolute() ? p : base / p).string(), &entry, error)) {
                *error = at + *error;
                return false;
            }
            if (explicitTime) entry.fileTime = time;
            // Taken from the source as written, not from the path joined with the manifest's
            // folder: "data/a.bin" is stored as "data\a.bin" wherever the manifest lies. A "name"
            // replaces it below.
            entry.storedName = DefaultStoredName(source->get<std::string>());
        } else if (inlineText != item.end()) {
            const std::string& t = inlineText->get_ref<const std::string&>();
            entry.data.assign(t.begin(), t.end());
            entry.source.clear();
        } else if (!entry.deletionMarker) {
            *error = at + "needs \"source\" or \"text\"";
            return false;
        }
        if (name != item.end()) entry.storedName = name->get<std::string>();
        // Reached with an empty name by inline text or a deletion marker without "name", which
        // have no source to take one from, or by a "name" that is itself empty.
        if (entry.storedName.empty()) {
            *error = at + "needs a \"name\"";
            return false;
        }
        // A deletion marker carries no contents, so those from a "source" or "text" are dropped.
        // The source has still been opened above, and one that is missing fails all the same.
        if (entry.deletionMarker) {
            entry.data.clear();
            entry.source.clear();
            entry.sourceSize = 0;
        }
        files->push_back(std::move(entry));
    }
    return true;
}

}  // namespace Tvx
