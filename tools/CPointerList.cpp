/*
 * Keeps untyped pointers in linked nodes and walks them with one cursor that lookups, removals and
 * copying all share. Next hands out the entry under the cursor and then steps past it, so most
 * operations also move the caller's place in the list. Null marks the end of a walk, which is why
 * Push refuses to store it. In array mode the entries leave the nodes for a plain array, and
 * EndArrayOperation pushes them back.
 */
#include "tools/CPointerList.h"

#include <new>

namespace ZUL {

// ItemPool

CPointerList::ItemPool::~ItemPool()
{
    // Frees only the spare nodes; those still lent out belong to the lists holding them.
    while (spare_) {
        Item* next = spare_->next;
        delete spare_;
        spare_ = next;
    }
}

void CPointerList::ItemPool::reserve(int n)
{
    // Lent nodes count too: with 5 allocated and 3 of them in use, reserve(8) adds 3, leaving 5
    // spare.
    while (allocated_ < n) {
        ++allocated_;
        release(new Item);
    }
}

CPointerList::Item* CPointerList::ItemPool::acquire()
{
    Item* item = spare_;
    if (!item) {
        ++allocated_;
        return new Item;
    }
    spare_ = item->next;
    --available_;
    *item = Item{};
    return item;
}

void CPointerList::ItemPool::release(Item* item)
{
    item->data = nullptr;
    item->prev = nullptr;
    item->next = spare_;
    spare_ = item;
    ++available_;
}

// CArray

void CPointerList::CArray::Clear()
{
    delete[] data;
    data = nullptr;
    count = 0;
}

void** CPointerList::CArray::Alloc(int n)
{
    Clear();
    if (n > 0) {
        // Without nothrow a failure would throw, and BeginArrayOperation could not report it by
        // returning null.
        data = new (std::nothrow) void*[static_cast<unsigned>(n)]();
        if (data)
            count = n;
    }
    return data;
}

CPointerList::CArray::~CArray()
{
    CArray::Clear();
}

// CPointerList

CPointerList::~CPointerList()
{
    CPointerList::Clear();
}

CPointerList::Item* CPointerList::newItem(void* p)
{
    Item* item = pool ? pool->acquire() : new Item;
    item->data = p;
    return item;
}

void CPointerList::releaseItem(Item* item)
{
    if (pool)
        pool->release(item);
    else
        delete item;
}

void CPointerList::setItemPool(ItemPool* newPool)
{
    // A node must go back to where it came from, so the source can change only while no node is
    // held.
    if (!head)
        pool = newPool;
}

// Returns the node under the cursor and moves on; past the last node the cursor stays null until
// something such as Rewind or Push sets it.
CPointerList::Item* CPointerList::_Next()
{
    Item* item = cursor;
    if (item)
        cursor = item->next;
    return item;
}

CPointerList& CPointerList::operator=(CPointerList& other)
{
    if (&other == this)
        return *this;
    Clear();
    other.Rewind();
    while (void* p = other.Next())
        Push(p);
    return *this;
}

CPointerList& CPointerList::Assign(CPointerList& other)
{
    if (&other == this)
        return *this;
    *this = other;
    // Without the self check above, this would empty the very list just assigned.
    other.Clear();
    return *this;
}

int CPointerList::Count()
{
    return count;
}

CPointerList& CPointerList::Clear()
{
    Item* item = head;
    while (item) {
        // Read before the release, which deletes the node or relinks it into the pool.
        Item* next = item->next;
        releaseItem(item);
        item = next;
    }
    head = tail = cursor = nullptr;
    count = 0;
    return *this;
}

CPointerList& CPointerList::Add(void* p)
{
    return Push(p);
}

CPointerList& CPointerList::Push(void* p)
{
    if (!p)
        return *this;
    Item* item = newItem(p);
    if (tail) {
        item->prev = tail;
        tail->next = item;
        tail = item;
    } else {
        head = tail = item;
    }
    ++count;
    // The cursor rests on the new entry, so the following Next returns that entry again, then
    // null.
    cursor = item;
    return *this;
}

void* CPointerList::Pop()
{
    Item* item = tail;
    if (!item)
        return nullptr;
    // Saved first, because releasing the node clears or deletes it.
    void* p = item->data;
    tail = item->prev;
    if (tail)
        tail->next = nullptr;
    else
        head = nullptr;
    releaseItem(item);
    --count;
    cursor = tail;
    return p;
}

void CPointerList::unlink(Item* item)
{
    if (item->prev)
        item->prev->next = item->next;
    if (item->next)
        item->next->prev = item->prev;
    if (item == head)
        head = item->next;
    if (item == tail)
        tail = item->prev;
    // Keeps the cursor off a released node. The Delete methods arrive here with _Next already past
    // the item, so their cursor stays on its successor.
    if (cursor == item)
        cursor = item->prev;
    releaseItem(item);
    --count;
}

// Removes only the first match. Deleting b from a, b, c leaves the cursor on c, so Next returns c.
void CPointerList::Delete(void* p)
{
    if (!p)
        return;
    Rewind();
    while (Item* item = _Next()) {
        if (item->data == p) {
            unlink(item);
            return;
        }
    }
}

void CPointerList::Delete(int i)
{
    if (i < 0 || i >= Count())
        return;
    Rewind();
    int position = 0;
    while (Item* item = _Next()) {
        if (position++ == i) {
            unlink(item);
            return;
        }
    }
}

// Walks from the head, so the cost grows with i, and leaves the cursor after the entry found:
// after At(0), Next returns the second entry.
void* CPointerList::At(int i)
{
    if (i < 0 || i >= Count())
        return nullptr;
    Rewind();
    int position = 0;
    while (Item* item = _Next()) {
        if (position++ == i)
            return item->data;
    }
    return nullptr;
}

void* CPointerList::operator[](int i)
{
    return At(i);
}

void* CPointerList::First()
{
    return head ? head->data : nullptr;
}

void* CPointerList::Last()
{
    return tail ? tail->data : nullptr;
}

void* CPointerList::Next()
{
    Item* item = _Next();
    return item ? item->data : nullptr;
}

void* CPointerList::Current()
{
    return cursor ? cursor->data : nullptr;
}

CPointerList& CPointerList::Rewind()
{
    cursor = head;
    return *this;
}

void** CPointerList::BeginArrayOperation()
{
    const int n = Count();
    if (n == 0)
        return nullptr;
    void** slots = array.Alloc(n);
    if (!slots)
        return nullptr; // no memory: the entries stay in the list
    Rewind();
    int k = 0;
    while (Item* item = _Next())
        slots[k++] = item->data;
    // Empties only the nodes; the array keeps the entries until EndArrayOperation.
    Clear();
    return slots;
}

CPointerList& CPointerList::EndArrayOperation()
{
    if (array.count == 0)
        return *this;
    // Entries pushed since BeginArrayOperation are dropped here. With slots a, null, c the list
    // ends up as a, c.
    Clear();
    for (int k = 0; k < array.count; ++k)
        Push(array.data[k]); // Push skips the slots set to null
    array.Clear();
    return *this;
}

} // namespace ZUL
