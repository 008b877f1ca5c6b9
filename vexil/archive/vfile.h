// VFile: the archive module. It keeps the process-wide list of open archives and open
// files, finds stored files by name through each archive's hash table (or loose files on
// disk in their place) and reads them: sector by sector through the archive's I/O stack,
// deciphered and decoded, with a sector cache, a read-ahead buffer and an optional CRC-32
// check. Every function returns 0 (or null) on failure and sets the last error; handles not
// in the module's lists give 6 (invalid handle), null handles fail without an error.
#pragma once
#include <cstdint>

namespace VOs {
class SoundDevice;
class SoundBuffer;
}  // namespace VOs

namespace VFile {

struct ARCHIVEREC;
struct FILEREC;
using HVARCHIVE = ARCHIVEREC*;
using HVFILE = FILEREC*;

// The caller's async record: a read given one takes its position from offset (the file's
// own position is neither used nor moved) and signals event once complete. Such a read of a
// stored file in an archive of read mode 0 is carried out at once on the caller's thread;
// others go to the background reader and return at once.
struct OVERLAPPED {
    uint32_t internal;
    uint32_t internalHigh;
    uint32_t offset;
    uint32_t offsetHigh;
    void* event;  // an event of the layer (VOs), or null
};

// Open flags of OpenArchive.
inline constexpr uint32_t kOpenBackgroundReads = 0x02;
inline constexpr uint32_t kOpenNoLooseFiles = 0x04;
inline constexpr uint32_t kOpenNoScan = 0x08;  // the header must stand at the first candidate
inline constexpr uint32_t kOpenKeyed = 0x10;   // ARC4 container with a key; the scan steps by 4096

// Loose-file flags of the open and load operations.
inline constexpr uint32_t kLooseAsGiven = 0x01;
inline constexpr uint32_t kLooseLastComponent = 0x02;

// Results of OpenFile and FileExistsEx.
inline constexpr int kFoundNone = 0;
inline constexpr int kFoundStored = 1;
inline constexpr int kFoundLoose = 2;

// Archives.
int OpenArchive(const char* path, int32_t priority, uint32_t flags, HVARCHIVE* out);
int OpenArchiveEx(const char* path, int32_t priority, uint32_t flags, HVARCHIVE* out, const void* key,
                  uint32_t keyLength);
int OpenArchiveInArchive(HVARCHIVE outer, const char* name, int32_t priority, uint32_t flags, HVARCHIVE* out);
int OpenArchiveInArchiveEx(HVARCHIVE outer, const char* name, int32_t priority, uint32_t flags,
                           HVARCHIVE* out, const void* key, uint32_t keyLength);
int OpenArchiveView(HVARCHIVE parent, const char* prefix, int32_t priority, uint32_t reserved,
                    HVARCHIVE* out);
// With *group null, creates the group first and stores its handle.
int AddArchiveToGroup(HVARCHIVE* group, HVARCHIVE archive);
int CloseArchive(HVARCHIVE archive);
int CloseArchiveGroup(HVARCHIVE group);
// Searchable 0 hides the archive from searches (counted); any other value undoes one hide.
int SetArchiveSearchable(HVARCHIVE archive, int searchable);
// Both outputs optional; cd is 1 when the container lies on CD media.
int GetArchiveInfo(HVARCHIVE archive, int32_t* priority, uint32_t* cd);
int GetArchiveName(HVARCHIVE archive, char* buffer, uint32_t size);
// Where an archive lies in its container file, for tools that sign it: the header's file
// offset and the archive size from the header. Fails with 6 for groups and views.
int GetArchiveExtent(HVARCHIVE archive, uint64_t* start, uint32_t* size);
// The block-table entry of a stored name, looked up as the reader does for this locale and
// platform (locale 0 and platform 0 find only neutral entries, as the signature checks do): the data offset
// in the container file, the file size and the flags. Fails with 2 when no entry of the name exists (deleted
// names included).
int GetStoredEntry(HVARCHIVE archive, const char* name, uint16_t locale, uint8_t platform,
                   uint64_t* dataOffset, uint32_t* fileSize, uint32_t* flags);
int SetBaseDirectory(const char* path);
int GetBaseDirectory(char* buffer, uint32_t size);
// Releases every archive and file still open (reporting each as a leak) and the module's
// tables. Returns 1.
int Shutdown();

// Files.
int OpenFile(HVARCHIVE archive, const char* name, uint32_t looseFlags, HVFILE* out);
int OpenFileDefault(const char* name, HVFILE* out);
int CloseFile(HVFILE file);
int ReadFileData(HVFILE file, void* buffer, uint32_t length, uint32_t* count, OVERLAPPED* async);
using ReadCompletion = void (*)(HVFILE file, OVERLAPPED* async, uint32_t count, int success);
int ReadFileDataEx(HVFILE file, void* buffer, uint32_t length, uint32_t* count, OVERLAPPED* async,
                   uint32_t reserved, ReadCompletion callback);
// The size, or 0xFFFFFFFF on failure; *high is always 0.
uint32_t GetFileSize(HVFILE file, uint32_t* high);
// Method 0 begin, 1 current, 2 end. high must be null or point to 0. The new position, or
// 0xFFFFFFFF on failure.
uint32_t SetFilePointer(HVFILE file, int32_t distance, int32_t* high, uint32_t method);
// Reads a whole file into a new buffer of size + extra bytes (the extra bytes zero); *size
// (optional) does not count them. Free the buffer with UnloadFile or VMem::Free.
int LoadFile(HVARCHIVE archive, const char* name, void** buffer, uint32_t* size, uint32_t extra,
             uint32_t looseFlags, OVERLAPPED* async);
int LoadFileDefault(const char* name, void** buffer, uint32_t* size, uint32_t extra, OVERLAPPED* async);
int UnloadFile(void* buffer);

// Searching. FileExistsEx: 1 stored, 2 loose, 0 not found or deleted.
int FileExists(const char* name);
int FileExistsEx(HVARCHIVE archive, const char* name, uint32_t looseFlags, HVARCHIVE* found);
int IsFileDeleted(HVARCHIVE archive, const char* name);

// Per-file queries.
int GetFileName(HVFILE file, char* buffer, uint32_t size);
int GetFileOpenName(HVFILE file, char* buffer, uint32_t size);
int GetFileArchive(HVFILE file, HVARCHIVE* archive);
uint32_t GetFileStoredSize(HVFILE file, uint32_t* high);
uint32_t GetFileCrc(HVFILE file);
int GetFileMd5(HVFILE file, uint8_t* md5);
int GetFileTime(HVFILE file, uint64_t* fileTime);
uint32_t GetFileDataOffset(HVFILE file);

// Settings, process-wide.
void SetLocale(uint16_t locale);
uint16_t GetLocale();
void SetPlatform(uint8_t platform);
void SetLooseFileFlags(uint32_t flags);
// Called when a container read fails in mode 1: (archive path, error, earlier calls for this
// read); non-zero reads again.
using ReadErrorCallback = int (*)(const char* path, uint32_t error, uint32_t calls);
// Mode 0 fails at once, 1 asks the callback, 2 shows the error display and reads again.
void SetReadErrorHandling(uint32_t mode, ReadErrorCallback callback);
using OpenNotification = void (*)(const char* name, void* user);
void SetOpenNotification(OpenNotification callback, void* user);

// The background reader: one thread that serves the reads of archives opened with
// kOpenBackgroundReads or lying on CD media, and the reads of loose files given an async
// record (those of stored files in other archives run at once on the caller's thread). It orders
// pending reads by their position in the container, can keep to a byte rate, and serves
// urgent reads (those of a caller that waits) first.
// Bytes per queued piece of a read; fails with 87 unless a non-zero power of two.
int SetReadChunkSize(uint32_t bytes);
int SetSeekOrdering(int on);
// At most this many bytes per second (0, the default: no limit).
int SetReadRate(uint32_t bytesPerSecond);
// Removes the queued pieces of the read into the buffer that starts at bufferStart; their
// event is signalled shortly after. 1 if any was removed. A null buffer fails with 87. The
// piece being read is not stopped, and the reads of a caller that waits are not cancelled.
int CancelReads(void* bufferStart);
// Marks the pending pieces of that buffer urgent (priority > 0) or not. Null fails with 87.
int SetReadUrgency(void* bufferStart, int32_t priority);
// Starts the thread if it is not running; library option 8 starts it too and reports it.
bool StartReader();

// Audio streams: a WAV file (PCM) stored in an archive plays through a sound buffer that the
// background reader keeps filled. The host gives the sound device, and keeps it alive until
// StopAllStreams, which forgets it.
// Start flags of PlayStreamEx.
inline constexpr uint32_t kStreamLooseFile = 0x01;  // a loose file may play too
inline constexpr uint32_t kStreamFrequency = 0x20;  // the buffer made gets a frequency control
inline constexpr uint32_t kStreamPan = 0x40;        // and a pan control
inline constexpr uint32_t kStreamLoop = 0x40000;    // plays over and over until stopped
// A volume or pan of this value leaves it as it is (or, in GetStreamVolume, is not known).
inline constexpr int32_t kStreamKeep = 0x7FFFFFFF;
// Fails with 87 for a null device.
int SetSoundObject(VOs::SoundDevice* device);
int PlayStream(HVFILE file, uint32_t bufferSize, uint32_t flags);
// Plays the file from startOffset (in its samples, modulo their size) through buffer, or,
// when buffer is null, through a new buffer of the device of at least bufferSize bytes. The
// ring is bufferSize rounded up to whole audio chunks (library option 2, 16384 bytes by
// default): a caller's buffer must be that large. The reader feeds the ring at least every
// 250 ms, so it should hold clearly more sound than that and a chunk. A file already playing
// starts again. Fails with 87 for a buffer size of 0,
// VEXIL_ERROR_NOT_INITIALIZED without a sound device, VEXIL_ERROR_NOT_IN_ARCHIVE for a loose
// file (unless kStreamLooseFile is in flags or in the loose-file flags), 13 for a file that
// is no WAV file, or the sound device's error.
int PlayStreamEx(HVFILE file, uint32_t bufferSize, uint32_t flags, uint32_t startOffset, int32_t volume,
                 int32_t pan, VOs::SoundBuffer* buffer);
// Fails with VEXIL_ERROR_NOT_PLAYING when the file has no stream.
int StopStream(HVFILE file);
// Stops every stream and forgets the sound device. Returns 1.
int StopAllStreams();
// The bytes of samples played and their total. Fails with VEXIL_ERROR_NOT_PLAYING (and 0 for
// both) when the file has no stream, and (with 0 played) once the stream has ended; 0 played
// while the stream is still filling its buffer.
int GetStreamPosition(HVFILE file, uint32_t* played, uint32_t* dataSize);
// 1 once the file's stream has ended after playing all of its data. 0 otherwise: with
// VEXIL_ERROR_NOT_PLAYING when the file has no stream, VEXIL_ERROR_STILL_ACTIVE while it
// plays, 38 (end of file) when a read that got nothing cut it short.
int StreamPlayedToEnd(HVFILE file);
int GetStreamVolume(HVFILE file, int32_t* volume, int32_t* pan);
int SetStreamVolume(HVFILE file, int32_t volume, int32_t pan);

}  // namespace VFile
