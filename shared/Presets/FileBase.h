#pragma once

#include <cstdint>
#include <string>

// What every row of the folder model has: a number, the expansion and
// selection flags and the depth below the walked folder.
class FileBase {
public:
    FileBase();
    virtual ~FileBase() = default;
    FileBase(const FileBase&) = delete;
    FileBase& operator=(const FileBase&) = delete;

    // Nodes made so far in the process, by all trees together; the main thread's only.
    static inline std::int64_t count = 0;

    std::int64_t _id = -1;
    bool _remote = false;
    bool _expanded = false;
    bool _selected = false;
    std::int64_t _indent = 0;

    virtual std::int64_t getID() const { return _id; }
    virtual std::string getIDFormatted() const { return std::to_string(_id); }
    virtual void dumpout() const;

protected:
    // `count` tabs, the prefix of every rendered line.
    static std::string tabs(std::int64_t count);
};
