// JSON objects, on cJSON. An exhausted heap throws std::bad_alloc while one is built.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct cJSON;

namespace orx {

struct JsonDeleter {
    void operator()(cJSON* json) const;
};

// An object whose members keep the order in which they are added.
class JsonWriter {
public:
    JsonWriter();

    JsonWriter& Text(const char* name, const std::string& value);
    JsonWriter& TextUnlessEmpty(const char* name, const std::string& value);
    JsonWriter& Number(const char* name, uint64_t value);
    JsonWriter& True(const char* name);

    // Without any whitespace.
    std::string Print() const;

private:
    std::unique_ptr<cJSON, JsonDeleter> object_;
};

// A value in a parsed text, or its absence. It keeps the whole document alive.
class JsonValue {
public:
    // Absent when the text is not JSON. One thread at a time: cJSON keeps its last error in a global.
    static JsonValue Parse(std::string_view text);

    explicit operator bool() const { return value_ != nullptr; }
    bool IsObject() const;

    // The member of that name, whatever its letter case.
    JsonValue operator[](const char* name) const;

    // Each gives nothing for a value of another kind.
    std::optional<std::string> Text() const;
    std::optional<bool> Boolean() const;
    // Cut to the range of int.
    std::optional<int> Integer() const;
    // Nothing outside 0 to `limit`.
    std::optional<uint32_t> Unsigned(uint32_t limit) const;

private:
    std::shared_ptr<cJSON> value_;
};

}  // namespace orx
