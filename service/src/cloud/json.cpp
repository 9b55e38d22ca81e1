#include "cloud/json.h"

#include <cJSON.h>

#include <new>

namespace orx {
namespace {

template <class T>
T* Allocated(T* result) {
    if (result == nullptr) throw std::bad_alloc();
    return result;
}

}  // namespace

void JsonDeleter::operator()(cJSON* json) const { cJSON_Delete(json); }

JsonWriter::JsonWriter() : object_(Allocated(cJSON_CreateObject())) {}

JsonWriter& JsonWriter::Text(const char* name, const std::string& value) {
    Allocated(cJSON_AddStringToObject(object_.get(), name, value.c_str()));
    return *this;
}

JsonWriter& JsonWriter::TextUnlessEmpty(const char* name, const std::string& value) {
    return value.empty() ? *this : Text(name, value);
}

JsonWriter& JsonWriter::Number(const char* name, uint64_t value) {
    // As digits of our own: cJSON would print through a double, in the host's locale.
    Allocated(cJSON_AddRawToObject(object_.get(), name, std::to_string(value).c_str()));
    return *this;
}

JsonWriter& JsonWriter::True(const char* name) {
    Allocated(cJSON_AddTrueToObject(object_.get(), name));
    return *this;
}

std::string JsonWriter::Print() const {
    const auto release = [](char* text) { cJSON_free(text); };
    const std::unique_ptr<char, decltype(release)> text(Allocated(cJSON_PrintUnformatted(object_.get())), release);
    return text.get();
}

JsonValue JsonValue::Parse(std::string_view text) {
    JsonValue root;
    root.value_.reset(cJSON_Parse(std::string(text).c_str()), JsonDeleter());
    return root;
}

bool JsonValue::IsObject() const { return cJSON_IsObject(value_.get()) != 0; }

JsonValue JsonValue::operator[](const char* name) const {
    JsonValue member;
    if (IsObject()) member.value_ = {value_, cJSON_GetObjectItem(value_.get(), name)};
    return member;
}

std::optional<std::string> JsonValue::Text() const {
    if (cJSON_IsString(value_.get()) == 0) return std::nullopt;
    return value_->valuestring;
}

std::optional<bool> JsonValue::Boolean() const {
    if (cJSON_IsBool(value_.get()) == 0) return std::nullopt;
    return cJSON_IsTrue(value_.get()) != 0;
}

std::optional<int> JsonValue::Integer() const {
    if (cJSON_IsNumber(value_.get()) == 0) return std::nullopt;
    return value_->valueint;
}

std::optional<uint32_t> JsonValue::Unsigned(uint32_t limit) const {
    if (cJSON_IsNumber(value_.get()) == 0 || value_->valuedouble < 0 || value_->valuedouble > limit) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(value_->valuedouble);
}

}  // namespace orx
