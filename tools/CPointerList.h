#pragma once

namespace ZUL {

// A doubly linked list of untyped pointers with a built-in cursor, stack-style
// Push/Pop at its end, lookup and removal by value or position, and an array
// mode (BeginArrayOperation/EndArrayOperation) for random access and in-place
// removal. The list owns its nodes, never what the entries point to.
//
// Nodes come from the heap, or from an ItemPool the owner installs while the
// list is empty: with a pool reserved large enough, Push and the removals
// neither allocate nor release memory, so such a list can be filled on a
// real-time thread. Every internal use of another operation goes through its
// virtual slot, so a subclass can change any of them.
class CPointerList {
public:
    struct Item {
        void* data = nullptr;
        Item* prev = nullptr;
        Item* next = nullptr;
    };

    // Spare nodes, linked through their next pointers. reserve() allocates
    // (set-up time); acquire() allocates only when the pool has run dry, and
    // release() never does. It must outlive every list that uses it.
    class ItemPool {
    public:
        ItemPool() = default;
        ~ItemPool();
        ItemPool(const ItemPool&) = delete;
        ItemPool& operator=(const ItemPool&) = delete;

        // Makes at least n nodes known to the pool (held or lent out).
        void reserve(int n);
        // A spare node, or a new one counted in allocated() when none is left.
        Item* acquire();
        void release(Item* item);

        int allocated() const { return allocated_; }
        int available() const { return available_; }

    private:
        Item* spare_ = nullptr;
        int allocated_ = 0;
        int available_ = 0;
    };

    // The array of the array operation mode.
    class CArray {
    public:
        CArray() = default;
        virtual void Clear();
        // Releases the slots, then allocates n of them (all null); null for n
        // of 0 or below, or when no memory can be had.
        virtual void** Alloc(int n);
        virtual ~CArray();

        CArray(const CArray&) = delete;
        CArray& operator=(const CArray&) = delete;

        int count = 0;
        void** data = nullptr;
    };

    CPointerList() = default;
    CPointerList(const CPointerList&) = delete;

protected:
    virtual Item* _Next();

public:
    virtual ~CPointerList();
    // Copies other's entries (other's cursor ends at its end); assigning a
    // list to itself changes nothing.
    virtual CPointerList& operator=(CPointerList& other);
    // As operator=, then other is emptied: the entries move over.
    virtual CPointerList& Assign(CPointerList& other);
    virtual int Count();
    virtual CPointerList& Clear();
    virtual CPointerList& Add(void* p);
    virtual CPointerList& Push(void* p);
    virtual void* Pop();
    virtual void Delete(void* p);
    virtual void Delete(int i);
    virtual void* At(int i);
    virtual void* operator[](int i);
    virtual void* First();
    virtual void* Last();
    virtual void* Next();
    virtual void* Current();
    virtual CPointerList& Rewind();
    virtual void** BeginArrayOperation();
    virtual CPointerList& EndArrayOperation();

    // Nodes are taken from and returned to pool (null: the heap). Only while
    // the list is empty; ignored otherwise.
    void setItemPool(ItemPool* pool);
    // The slots of the array mode (count 0 outside it).
    const CArray& getArray() const { return array; }

protected:
    Item* newItem(void* p);
    void releaseItem(Item* item);
    void unlink(Item* item);

    CArray array;
    Item* head = nullptr;
    Item* tail = nullptr;
    Item* cursor = nullptr;
    int count = 0;
    ItemPool* pool = nullptr;
};

} // namespace ZUL
