// Reference counts of shared stacks, the builders' clean-up, chain units and cursors.
#include <string>
#include <vector>

#include "iounit_fixture.h"
#include "vexil/os/file.h"

namespace {

using iounit_test::IOUnitFolder;
using iounit_test::MemoryUnit;
using iounit_test::Pattern;

// The caller, first and second each account for one of bottom's three references. The releases
// below take them away one at a time, and bottom may go only with the third.
TEST(IOStack, SharedUnitsDieWithTheirLastStack) {
    bool bottomGone = false;
    auto* bottom = new MemoryUnit(Pattern(64), &bottomGone);
    IOChainUnit* first = IOCreateChainUnit(bottom);
    ASSERT_NE(first, nullptr);
    IOUnit* second = IOShareStack(first);
    ASSERT_NE(second, nullptr);
    // Every unit counts the stacks through it: the caller's bottom, first, second.
    EXPECT_EQ(bottom->RefCount(), 3);
    EXPECT_EQ(first->RefCount(), 2);
    EXPECT_EQ(second->RefCount(), 1);

    IOReleaseUnit(bottom);  // the original owner's reference
    EXPECT_FALSE(bottomGone);
    IOReleaseUnit(first);  // destroys first alone; second still reads through it
    EXPECT_FALSE(bottomGone);
    // The count went from 3 to 2 with the owner's release and to 1 with that of first, so
    // releasing a unit also gives up a reference on what lies below it.
    EXPECT_EQ(bottom->RefCount(), 1);
    uint8_t out[4];
    ASSERT_TRUE(second->Read(out, 10, 4));
    EXPECT_EQ(out[0], bottom->data()[10]);
    // This deletes bottom, so from here on only the flag, a local of the test, may be looked at.
    IOReleaseUnit(second);
    EXPECT_TRUE(bottomGone);
    // Releasing null must do nothing.
    IOReleaseUnit(nullptr);
}

TEST(IOStack, ChainForwardsEverything) {
    auto* bottom = new MemoryUnit(Pattern(10));
    IOChainUnit* chain = IOCreateChainUnit(bottom, 0);
    // The write starts 10 bytes past the end of the data, so the size below is 20 + 2 = 22.
    ASSERT_TRUE(chain->Write("zz", 20, 2));
    uint64_t size = 0;
    ASSERT_TRUE(chain->GetSize(&size));
    EXPECT_EQ(size, 22u);
    ASSERT_TRUE(chain->SetSize(5));
    EXPECT_EQ(bottom->data().size(), 5u);
    ASSERT_TRUE(chain->Flush());
    EXPECT_EQ(bottom->flushes, 1);
    // A nonzero second argument and a null lower unit are both refused. The count of 2 afterwards,
    // the caller's and the chain's, shows that the refused call kept no reference.
    EXPECT_EQ(IOCreateChainUnit(bottom, 1), nullptr);
    EXPECT_EQ(IOCreateChainUnit(nullptr, 0), nullptr);
    EXPECT_EQ(bottom->RefCount(), 2);
    IOReleaseUnit(chain);
    IOReleaseUnit(bottom);
}

// Each failing call must leave top as it was, with the caller's single reference. The zero in
// badAlign stands where the valid parameters have 4096; noKey has a length but no key bytes.
TEST(IOStack, KeyedBuildersReleaseWhatTheyBuiltOnFailure) {
    bool gone = false;
    auto* top = new MemoryUnit(Pattern(64), &gone);
    IOARC4Params cipher{reinterpret_cast<const uint8_t*>("key"), 3, 4096};
    IOAlignParams badAlign{0, 0, 4, 0, 1, 1};
    EXPECT_EQ(IOShareKeyedStack(badAlign, cipher, top), nullptr);
    EXPECT_EQ(top->RefCount(), 1);  // the chain's reference went again
    IOARC4Params noKey{nullptr, 3, 4096};
    EXPECT_EQ(IOShareKeyedStack({0, 4096, 4, 0, 1, 1}, noKey, top), nullptr);
    EXPECT_EQ(top->RefCount(), 1);
    EXPECT_EQ(IOShareKeyedStack({0, 4096, 4, 0, 1, 1}, cipher, nullptr), nullptr);
    IOReleaseUnit(top);
    // A reference left over from a failed call would have kept top alive here.
    EXPECT_TRUE(gone);
}

using IOBuilders = IOUnitFolder;

TEST_F(IOBuilders, KeyedFileStackClosesTheFileWhenItFails) {
    Create("a.bin", Pattern(100));
    std::string path = Path("a.bin");
    IOARC4Params cipher{reinterpret_cast<const uint8_t*>("key"), 3, 4096};
    // The file exists and only the alignment is bad, so the error read next must be the builder's
    // own and must survive its clean-up.
    EXPECT_EQ(IOOpenKeyedFileStack({0, 0, 4, 0, 1, 1}, cipher, ReadParams(path)), nullptr);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorInvalidParameter);
    // Nothing holds the file open any more (Windows refuses to delete an open file).
    EXPECT_TRUE(VOs::FileDelete(path.c_str()));
    // The alignment is valid now and the file has just been deleted, so this failure comes from
    // opening it.
    EXPECT_EQ(IOOpenKeyedFileStack({0, 4096, 4, 0, 1, 1}, cipher, ReadParams(path)), nullptr);
    EXPECT_EQ(VOs::GetLastError(), VOs::kErrorFileNotFound);
    EXPECT_EQ(IOOpenCursorStack(nullptr, ReadParams(path)), nullptr);
}

TEST_F(IOBuilders, CursorReadsSeeksAndCutsAPlainFile) {
    std::vector<uint8_t> bytes = Pattern(300, 21);
    Create("c.txt", bytes);
    std::string path = Path("c.txt");
    // Built by hand because ReadParams and WriteParams share the file for reading only.
    IOFileParams params{path.c_str(), VOs::kGenericRead | VOs::kGenericWrite,
                        VOs::kShareRead | VOs::kShareWrite, VOs::kOpenExisting, VOs::kFlagSequentialScan};
    IOCursorUnit* cursor = IOOpenCursorStack(nullptr, params);
    ASSERT_NE(cursor, nullptr);
    EXPECT_NE(cursor->GetHandle(), nullptr);
    std::vector<uint8_t> out(200);
    // The cursor returns the number of bytes delivered and moves by that number: 200, then the 100
    // that remain of 300, then 0.
    EXPECT_EQ(cursor->Read(out.data(), 200), 200u);
    EXPECT_EQ(cursor->Position(), 200);
    EXPECT_EQ(cursor->Read(out.data(), 200), 100u);  // up to the end
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 100, bytes.begin() + 200));
    EXPECT_EQ(cursor->Read(out.data(), 200), 0u);  // at the end
    EXPECT_EQ(cursor->Position(), 300);

    struct Case {
        int64_t offset;
        uint32_t origin;
        int64_t expected;
    };
    // The order matters, as each seek starts where the one before ended: 10, 10 + 5 = 15, 15 - 7 =
    // 8, 300 - 50 = 250. The unknown origin 7 leaves the position at 250.
    const Case seeks[] = {{10, VOs::kSeekBegin, 10},
                          {5, VOs::kSeekCurrent, 15},
                          {-7, VOs::kSeekCurrent, 8},
                          {-50, VOs::kSeekEnd, 250},
                          {0, 7, 250},
                          {0, VOs::kSeekEnd, 300}};
    for (const Case& c : seeks)
        EXPECT_EQ(cursor->Seek(c.offset, c.origin), c.expected) << c.offset;

    // Writing 3 bytes at 120 moves the cursor to 123, and SetEnd cuts the 300-byte file there.
    EXPECT_EQ(cursor->Seek(120, VOs::kSeekBegin), 120);
    EXPECT_EQ(cursor->Write("end", 3), 3u);
    ASSERT_TRUE(cursor->SetEnd());
    uint64_t size = 0;
    ASSERT_TRUE(cursor->GetSize(&size));
    EXPECT_EQ(size, 123u);
    ASSERT_TRUE(cursor->Flush());
    IOReleaseUnit(cursor);
    std::vector<uint8_t> expected(bytes.begin(), bytes.begin() + 120);
    expected.insert(expected.end(), {'e', 'n', 'd'});
    EXPECT_EQ(Contents("c.txt"), expected);
}

TEST(IOStack, CursorSeekFromTheEndKeepsThePositionWithoutASize) {
    auto* bottom = new MemoryUnit(Pattern(50));
    // Only the cursor is released at the end of this test, whereas the chain tests release their
    // bottom unit separately.
    IOCursorUnit* cursor = IOCreateCursorUnit(nullptr, bottom);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->Seek(20, VOs::kSeekBegin), 20);
    bottom->failGetSize = true;
    // With a size this would give 50 - 5 = 45; without one the old position is returned and kept.
    EXPECT_EQ(cursor->Seek(-5, VOs::kSeekEnd), 20);
    bottom->failWrites = true;
    // A failed write reports 0 bytes and must not move the cursor.
    EXPECT_EQ(cursor->Write("x", 1), 0u);
    EXPECT_EQ(cursor->Position(), 20);
    EXPECT_EQ(IOCreateCursorUnit(nullptr, nullptr), nullptr);
    IOReleaseUnit(cursor);
}

}  // namespace
