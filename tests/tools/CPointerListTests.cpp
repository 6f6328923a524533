/*
 * Checks a list of untyped pointers that carries one read cursor, from appending and popping
 * through deletion, array access, copying and node reuse. Most tests fill a list with the
 * addresses of three globals, change it, then read it back from the front. Reading back moves the
 * cursor, so a check of the current entry has to come before it. The list stores addresses and
 * does not own what they point at.
 */
#include "tools/CPointerList.h"

#include <gtest/gtest.h>

#include <vector>

using ZUL::CPointerList;

namespace {

// At namespace scope so that the lambdas of the deletion table, which become plain function
// pointers and cannot capture, can name them. Entries are compared by address; the numbers play no
// part.
int a = 1, b = 2, c = 3, x = 9;

// Reads from front to back and leaves the cursor past the end. Null can end the loop because Push
// ignores null, so no stored entry is mistaken for the end.
std::vector<void*> entries(CPointerList& list)
{
    std::vector<void*> out;
    list.Rewind();
    while (void* p = list.Next())
        out.push_back(p);
    return out;
}

void fill(CPointerList& list)
{
    list.Push(&a).Push(&b).Push(&c);
}

} // namespace

TEST(CPointerList, PushKeepsOrderAndCursorFollowsTheEnd)
{
    CPointerList list;
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.Pop(), nullptr);
    fill(list);
    list.Push(nullptr); // ignored
    EXPECT_EQ(list.Count(), 3);
    EXPECT_EQ(list.First(), &a);
    EXPECT_EQ(list.Last(), &c);
    // Pushing puts the cursor on the new last entry, hence the Rewind before the walk below.
    EXPECT_EQ(list.Current(), &c);
    list.Rewind();
    EXPECT_EQ(list.Next(), &a);
    EXPECT_EQ(list.Next(), &b);
    EXPECT_EQ(list.Next(), &c);
    EXPECT_EQ(list.Next(), nullptr);
    EXPECT_EQ(list.Current(), nullptr);
}

TEST(CPointerList, PopTakesFromTheEndUntilEmpty)
{
    CPointerList list;
    fill(list);
    EXPECT_EQ(list.Pop(), &c);
    // Popping moves the cursor back to the entry that is now last.
    EXPECT_EQ(list.Current(), &b);
    EXPECT_EQ(entries(list), (std::vector<void*>{&a, &b}));
    EXPECT_EQ(list.Pop(), &b);
    EXPECT_EQ(list.Pop(), &a);
    EXPECT_EQ(list.Pop(), nullptr);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.First(), nullptr);
    EXPECT_EQ(list.Last(), nullptr);
    list.Push(&x); // usable again after running empty
    EXPECT_EQ(entries(list), (std::vector<void*>{&x}));
}

TEST(CPointerList, DeleteByValueAndPosition)
{
    // One deletion from a, b, c and the entries it must leave. A row has to leave at least one,
    // since the loop reads front() and back().
    struct Case {
        const char* what;
        void (*apply)(CPointerList&);
        std::vector<void*> left;
    };
    // The casts pick deletion by pointer value; a plain number picks deletion by position, counted
    // from 0. An absent value, null, or a position outside 0 to 2 changes nothing.
    const Case cases[] = {
        {"middle value", [](CPointerList& l) { l.Delete(static_cast<void*>(&b)); }, {&a, &c}},
        {"absent value", [](CPointerList& l) { l.Delete(static_cast<void*>(&x)); }, {&a, &b, &c}},
        {"null value", [](CPointerList& l) { l.Delete(static_cast<void*>(nullptr)); }, {&a, &b, &c}},
        {"last value", [](CPointerList& l) { l.Delete(static_cast<void*>(&c)); }, {&a, &b}},
        {"position 0", [](CPointerList& l) { l.Delete(0); }, {&b, &c}},
        {"position 2", [](CPointerList& l) { l.Delete(2); }, {&a, &b}},
        {"position 5", [](CPointerList& l) { l.Delete(5); }, {&a, &b, &c}},
        {"position -1", [](CPointerList& l) { l.Delete(-1); }, {&a, &b, &c}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        CPointerList list;
        fill(list);
        test.apply(list);
        EXPECT_EQ(list.Count(), static_cast<int>(test.left.size()));
        EXPECT_EQ(entries(list), test.left);
        EXPECT_EQ(list.First(), test.left.front());
        EXPECT_EQ(list.Last(), test.left.back());
        // Links stay intact at both ends.
        list.Push(&x);
        EXPECT_EQ(list.Pop(), &x);
        EXPECT_EQ(list.Last(), test.left.back());
    }
}

TEST(CPointerList, CursorStaysValidAcrossRemovals)
{
    CPointerList list;
    fill(list);
    list.Delete(static_cast<void*>(&b)); // the walk leaves the cursor after b
    EXPECT_EQ(list.Current(), &c);
    // The cursor stood on c, the last entry, so its removal leaves no current one.
    list.Delete(static_cast<void*>(&c));
    EXPECT_EQ(list.Current(), nullptr);
    list.Rewind();
    EXPECT_EQ(list.Next(), &a);
    EXPECT_EQ(list.Next(), nullptr);
}

TEST(CPointerList, AtAndIndexing)
{
    CPointerList list;
    EXPECT_EQ(list.At(0), nullptr);
    fill(list);
    EXPECT_EQ(list.At(-1), nullptr);
    EXPECT_EQ(list.At(3), nullptr);
    EXPECT_EQ(list.At(0), &a);
    EXPECT_EQ(list[2], &c);
    EXPECT_EQ(list.At(1), &b);
    EXPECT_EQ(list.Current(), &c); // the cursor stands after the entry read
}

TEST(CPointerList, ArrayModeAllowsRemovalInPlace)
{
    CPointerList list;
    EXPECT_EQ(list.BeginArrayOperation(), nullptr);
    fill(list);
    // The entries move into the array and the list counts as empty until EndArrayOperation
    // rebuilds it, skipping null slots: a, null, c comes back as a, c.
    void** slots = list.BeginArrayOperation();
    ASSERT_NE(slots, nullptr);
    EXPECT_EQ(list.getArray().count, 3);
    EXPECT_EQ(slots[0], &a);
    EXPECT_EQ(slots[1], &b);
    EXPECT_EQ(slots[2], &c);
    EXPECT_EQ(list.Count(), 0);
    slots[1] = nullptr;
    list.EndArrayOperation();
    EXPECT_EQ(entries(list), (std::vector<void*>{&a, &c}));
    EXPECT_EQ(list.getArray().count, 0);
    list.EndArrayOperation(); // no array: nothing happens
    EXPECT_EQ(list.Count(), 2);
}

TEST(CPointerList, CopyAndMove)
{
    CPointerList source;
    CPointerList copy;
    fill(source);
    // An entry already in the target shows that assignment replaces and does not append.
    copy.Push(&x);
    copy = source;
    EXPECT_EQ(entries(copy), (std::vector<void*>{&a, &b, &c}));
    EXPECT_EQ(entries(source), (std::vector<void*>{&a, &b, &c}));

    CPointerList moved;
    // Unlike `=`, Assign takes the entries over and leaves the source empty.
    moved.Assign(source);
    EXPECT_EQ(entries(moved), (std::vector<void*>{&a, &b, &c}));
    EXPECT_EQ(source.Count(), 0);

    // With itself, neither empties the list.
    CPointerList& same = moved;
    moved = same;
    moved.Assign(same);
    EXPECT_EQ(entries(moved), (std::vector<void*>{&a, &b, &c}));
}

TEST(CPointerList, ClearLeavesTheEntriesAlone)
{
    // Owned entries on the heap: the sanitizer reports a double release if
    // Clear or the destructor released them.
    std::vector<int*> owned = {new int(1), new int(2)};
    {
        CPointerList list;
        for (int* p : owned)
            list.Push(p);
        list.Clear();
        EXPECT_EQ(list.Count(), 0);
        EXPECT_EQ(list.Current(), nullptr);
        // Filled again so that the destructor also meets entries that are still in use.
        for (int* p : owned)
            list.Push(p);
    }
    EXPECT_EQ(*owned[1], 2);
    for (int* p : owned)
        delete p;
}

TEST(CPointerList, PooledNodesAreReusedWithoutAllocating)
{
    // Declared outside the list's scope: the list hands its nodes back when destroyed, so the pool
    // must outlive it.
    CPointerList::ItemPool pool;
    pool.reserve(3);
    {
        CPointerList list;
        list.setItemPool(&pool);
        // Each round takes three nodes and returns them three ways: Delete(1) gives back b's, Pop
        // c's and Clear a's. The allocated count still being 3 after four rounds shows that they
        // were reused.
        for (int round = 0; round < 4; ++round) {
            fill(list);
            EXPECT_EQ(pool.available(), 0);
            list.Delete(1);
            EXPECT_EQ(list.Pop(), &c);
            list.Clear();
            EXPECT_EQ(pool.available(), 3);
        }
        EXPECT_EQ(pool.allocated(), 3);
        fill(list);
        list.Push(&x); // a dry pool still serves, and counts the new node
        EXPECT_EQ(pool.allocated(), 4);
        EXPECT_EQ(entries(list), (std::vector<void*>{&a, &b, &c, &x}));
    }
    EXPECT_EQ(pool.available(), 4); // the list's destructor gave its nodes back
}
