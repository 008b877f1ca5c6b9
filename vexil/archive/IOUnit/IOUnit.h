// I/O units: small reference-counted objects that share one interface of seven operations
// over absolute 64-bit positions. The archive code never calls the file functions of the
// system itself: it reads every archive and every plain file through a stack of units, the
// file unit at the bottom, units that transform the traffic above it (a block cache, a
// stream cipher), and chain units that share a stack another archive built.
//
// Ownership: every unit starts with a count of 1, owned by whoever called its factory. A
// factory that puts a unit on top of another takes over the caller's reference to the lower
// unit (on failure the caller keeps it); IOCreateChainUnit instead adds one reference to
// every unit of the shared stack. IOReleaseUnit drops one reference on a unit and on each
// unit below it, destroying those whose count reaches zero, so a unit's count is the number
// of stacks that pass through it.
//
// No unit takes a lock: every call on a stack, and every build, share and release of it,
// must be serialized by the caller.
#pragma once
#include <cstdint>

#include "vexil/os/file.h"
#include "vexil/os/path.h"

class IOUnit;

// What the file units pass to the system's open call, unchanged: the name (UTF-8 when
// library option 11 is on), the access mask (VOs::kGenericRead ...), the share mode, the
// disposition and the flags and attributes (VOs::kFlagNoBuffering ...).
struct IOFileParams {
    const char* name;
    uint32_t access;
    uint32_t share;
    uint32_t disposition;
    uint32_t flags;
};

// Blocks of blockSize bytes start at base + k * blockSize. Without exactSize the unit's size
// is rounded up to whole blocks and blocks go down whole, padded with zeros. alignment (a
// power of two, 1 for none) aligns the block buffers.
struct IOAlignParams {
    int64_t base;
    uint32_t blockSize;
    uint32_t blockCount;
    uint8_t bulk;
    uint8_t exactSize;
    uint32_t alignment;
};

struct IOARC4Params {
    const uint8_t* key;
    uint32_t keyLength;   // at least 1
    uint32_t bufferSize;  // the largest write
};

// The root of every unit: the next lower unit (none for a bottom unit) and the count.
class IORefcount {
  public:
    IORefcount() = default;
    IORefcount(const IORefcount&) = delete;
    IORefcount& operator=(const IORefcount&) = delete;
    // Destroys this object only; the units below belong to the release walk.
    virtual ~IORefcount() = default;

    IOUnit* Next() const { return next_; }
    int32_t RefCount() const { return refs_; }

  protected:
    IOUnit* next_ = nullptr;
    int32_t refs_ = 1;

    friend void IOReleaseUnit(IORefcount* unit);
    friend class IOChainUnit* IOCreateChainUnit(IOUnit* top, uint32_t reserved);
};

// The interface of a unit. Positions are byte offsets in the file under the stack.
class IOUnit : public IORefcount {
  public:
    // With count, a read may deliver fewer bytes than asked when the data ends and stores the
    // number delivered; without it, the read succeeds only if all size bytes came.
    virtual bool Read(void* buffer, int64_t position, uint32_t size, uint32_t* count = nullptr) = 0;
    virtual bool Write(const void* buffer, int64_t position, uint32_t size) = 0;
    virtual bool Flush() = 0;
    virtual bool GetSize(uint64_t* size) = 0;
    virtual bool SetSize(uint64_t size) = 0;
    // The file handle under the stack, or none (a cipher unit hides it).
    virtual VOs::FileHandle GetHandle() = 0;
};

// The abstract base of the two file units.
class IOFileUnit : public IOUnit {};

// A file handle opened for buffered transfers. It remembers where the handle's file pointer
// stands, so sequential transfers cost one system call each.
class IOWin32FileUnit : public IOFileUnit {
  public:
    static constexpr int64_t kUnknownPosition = -1;
    // Takes over the handle and closes it when destroyed.
    explicit IOWin32FileUnit(VOs::FileHandle handle) : handle_(handle) {}
    ~IOWin32FileUnit() override;

    // A failed system read is tried twice more after 10 ms pauses; positioning failures and
    // writes are not retried.
    bool Read(void* buffer, int64_t position, uint32_t size, uint32_t* count = nullptr) override;
    bool Write(const void* buffer, int64_t position, uint32_t size) override;
    bool Flush() override;
    bool GetSize(uint64_t* size) override;
    bool SetSize(uint64_t size) override;
    VOs::FileHandle GetHandle() override { return handle_; }

  private:
    bool Position(int64_t position);

    VOs::FileHandle handle_;
    int64_t position_ = 0;  // where a freshly opened handle stands
};

// A file opened without system buffering, whose transfers must be whole sectors from
// sector-aligned memory. Transfers whose address or size is not aligned go through a
// 1 MiB bounce buffer; positions must be multiples of the sector size. A write whose size
// is not a whole number of sectors must end at or beyond the logical end of the file: the
// padding of its last sector is cut off again when the unit is destroyed.
class IOWin32UnbufferedFileUnit : public IOFileUnit {
  public:
    static constexpr uint32_t kBounceSize = 1048576;

    IOWin32UnbufferedFileUnit(VOs::FileHandle handle, const char* path);
    ~IOWin32UnbufferedFileUnit() override;

    bool Read(void* buffer, int64_t position, uint32_t size, uint32_t* count = nullptr) override;
    bool Write(const void* buffer, int64_t position, uint32_t size) override;
    bool Flush() override;
    bool GetSize(uint64_t* size) override;
    bool SetSize(uint64_t size) override;
    VOs::FileHandle GetHandle() override;

    uint32_t SectorMask() const { return sectorMask_; }

    // The volume root of a path, as the sector-size query wants it: "C:" or "C:\" for a
    // drive, "\\server\share\" for a share (the whole path when the share or its separator
    // is missing), empty for anything else. Always terminated within capacity.
    static void GetVolumeRoot(const char* path, char* root, uint32_t capacity);

  private:
    uint64_t RoundUp(uint64_t value) const { return (value + sectorMask_) & ~uint64_t{sectorMask_}; }

    IOWin32FileUnit* inner_;
    uint64_t logicalSize_ = 0;
    uint8_t* bounce_ = nullptr;
    uint32_t sectorMask_ = 0xFFFF;
    char path_[VOs::kPathCapacity];
    bool pathComplete_ = false;  // the path fitted, so it names the file again
    bool changed_ = false;       // a write or SetSize may have left padding to cut off
};

// One cached block of an IOAlignUnit.
struct IOCacheEntry {
    int64_t position;  // -1: empty
    uint8_t dirty;
    uint8_t* buffer;  // fixed for the entry's life
};

// A small block cache over blocks of a fixed size counted from a base position. Partial
// blocks go through the cache (most recently used first, a linear search); whole blocks in
// the middle of a transfer go straight to the lower unit, as one request with the bulk flag.
// Dirty blocks reach the lower unit at eviction, at Flush and at destruction.
class IOAlignUnit : public IOUnit {
  public:
    ~IOAlignUnit() override;

    // A read at or beyond the unit's size fails; one without count that would run past it too.
    bool Read(void* buffer, int64_t position, uint32_t size, uint32_t* count = nullptr) override;
    // Grows the unit's size to the end of the write before any data moves.
    bool Write(const void* buffer, int64_t position, uint32_t size) override;
    bool Flush() override;
    bool GetSize(uint64_t* size) override;
    // Shrinking drops cached blocks beyond the new end and zeroes the last one from it; a
    // size below the base position is refused (87).
    bool SetSize(uint64_t size) override;
    VOs::FileHandle GetHandle() override;

  private:
    friend IOAlignUnit* IOCreateAlignUnit(const IOAlignParams& params, IOUnit* lower);
    IOAlignUnit() = default;

    int64_t BlockStart(int64_t position) const;
    uint8_t* Fetch(int64_t position, bool dirty);
    bool WriteBack(IOCacheEntry* entry);
    void MoveToFront(uint32_t index);
    void Drop(uint32_t index);

    int64_t phase_ = 0;
    uint32_t blockSize_ = 0;
    uint8_t bulk_ = 0;
    uint8_t exactSize_ = 0;
    int64_t size_ = 0;
    IOCacheEntry* entries_ = nullptr;
    uint32_t count_ = 0;
    uint8_t* area_ = nullptr;  // as allocated; the blocks start at its aligned address
    // How far the lower unit is known to hold data: blocks at or beyond it are not read but
    // start as zeros, since reading there would fail at the end of the file.
    int64_t lowerEnd_ = 0;
};

// A stream cipher unit. Every transfer is enciphered with the key's keystream from its first
// byte, whatever its position, so any block can be read or written alone; the block cache
// above it makes every transfer one whole block.
class IOARC4Unit : public IOUnit {
  public:
    ~IOARC4Unit() override;

    bool Read(void* buffer, int64_t position, uint32_t size, uint32_t* count = nullptr) override;
    // Fails for more than the transfer buffer's capacity; the caller's buffer stays unchanged.
    bool Write(const void* buffer, int64_t position, uint32_t size) override;
    bool Flush() override;
    bool GetSize(uint64_t* size) override;
    bool SetSize(uint64_t size) override;
    // None, so nothing maps the enciphered file directly.
    VOs::FileHandle GetHandle() override { return nullptr; }

    // XORs size bytes with the keystream of the scheduled state.
    void Apply(uint8_t* data, uint32_t size) const;

  private:
    friend IOARC4Unit* IOCreateARC4Unit(const IOARC4Params& params, IOUnit* lower);
    IOARC4Unit() = default;

    uint8_t state_[256] = {};
    uint8_t i_ = 0;
    uint8_t j_ = 0;
    uint32_t capacity_ = 0;
    uint8_t* transfer_ = nullptr;
};

// Shares the stack below it: every operation goes to the shared top.
class IOChainUnit : public IOUnit {
  public:
    bool Read(void* buffer, int64_t position, uint32_t size, uint32_t* count = nullptr) override;
    bool Write(const void* buffer, int64_t position, uint32_t size) override;
    bool Flush() override;
    bool GetSize(uint64_t* size) override;
    bool SetSize(uint64_t size) override;
    VOs::FileHandle GetHandle() override;

  private:
    friend IOChainUnit* IOCreateChainUnit(IOUnit* top, uint32_t reserved);
    IOChainUnit() = default;
};

// A file position over a unit, for plain files read as a stream. Not a unit itself.
class IOCursorUnit : public IORefcount {
  public:
    // Bytes read (0 on failure or at the end of the data); the position advances by them.
    uint32_t Read(void* buffer, uint32_t size);
    // The size, or 0 on failure; the position advances by the size.
    uint32_t Write(const void* buffer, uint32_t size);
    // Origin 0 sets the position, 1 adds to it, 2 adds to the lower unit's size (unchanged
    // if that cannot be read); another origin changes nothing. Returns the position.
    int64_t Seek(int64_t offset, uint32_t origin);
    // Cuts or extends the file at the position.
    bool SetEnd();
    bool GetSize(uint64_t* size);
    bool Flush();
    VOs::FileHandle GetHandle();
    int64_t Position() const { return position_; }

  private:
    friend IOCursorUnit* IOCreateCursorUnit(const void* ignored, IOUnit* lower);
    IOCursorUnit() = default;

    int64_t position_ = 0;
};

// Factories: each returns the new unit, or none (the caller keeps its lower unit then).
// An IOWin32UnbufferedFileUnit when the flags hold VOs::kFlagNoBuffering, else an
// IOWin32FileUnit; none if reserved is not 0 or the file cannot be opened (the system's
// error is left).
IOFileUnit* IOCreateFileUnit(const IOFileParams& params, uint32_t reserved = 0);
// None if lower is none, its GetSize fails or the parameters are unusable (87).
IOAlignUnit* IOCreateAlignUnit(const IOAlignParams& params, IOUnit* lower);
// None if lower is none, or the key is missing or empty (87).
IOARC4Unit* IOCreateARC4Unit(const IOARC4Params& params, IOUnit* lower);
// Adds one reference to top and every unit below it. None if top is none or reserved is not 0.
IOChainUnit* IOCreateChainUnit(IOUnit* top, uint32_t reserved = 0);
IOCursorUnit* IOCreateCursorUnit(const void* ignored, IOUnit* lower);

// Builders: each returns the top of a new stack, or none after releasing what it built.
IOUnit* IOOpenFileStack(const IOFileParams& file);
IOCursorUnit* IOOpenCursorStack(const void* ignored, const IOFileParams& file);
// File unit, cipher unit, block cache.
IOUnit* IOOpenKeyedFileStack(const IOAlignParams& align, const IOARC4Params& cipher,
                             const IOFileParams& file);
IOUnit* IOShareStack(IOUnit* top);
// Chain unit, cipher unit, block cache.
IOUnit* IOShareKeyedStack(const IOAlignParams& align, const IOARC4Params& cipher, IOUnit* top);

// Drops one reference on the unit and on each unit below it. Null does nothing.
void IOReleaseUnit(IORefcount* unit);
