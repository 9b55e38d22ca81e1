// What differs between the systems that tests run on. Files and variables last for one test; all texts are UTF-8.
#pragma once

#include <string>

namespace orx::test {

// The size of a bulk transfer: as much of `wanted` as this system's sockets carry in a few seconds.
size_t BulkBytes(size_t wanted);

class TemporaryFolder {
public:
    TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    ~TemporaryFolder();

    const std::string& Path() const { return path_; }
    void Write(const std::string& name, const std::string& content) const;
    void Remove(const std::string& name) const;

private:
    std::string path_;
};

class ScopedVariable {
public:
    ScopedVariable(std::string name, const std::string& value) : name_(std::move(name)) { Set(value); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable() { Set(""); }

private:
    // An empty value removes the variable.
    void Set(const std::string& value) const;

    std::string name_;
};

}  // namespace orx::test
