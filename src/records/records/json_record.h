// Describes a record of velmora::records to the generic JSON code under its short name, so
// failure texts and log forms say "struct CacheMeta", not the qualified C++ name.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <tuple>

#include "records/json/record.h"

// Use at global namespace scope, after the struct, with the unqualified type name.
#define VELMORA_RECORDS_JSON(Type, ...) VELMORA_JSON_RECORD(velmora::records::Type, __VA_ARGS__)

namespace velmora::records {

// Reads a record from a JSON object, as the "visit_" readers do: only the by-key shape.
template <class T>
json::Result<T> visit_record(const json::Value& object) {
  if (!object.is_object()) {
    return std::unexpected("invalid type: " + json::describe_unexpected(object) +
                           ", expected struct " + std::string(json::RecordTraits<T>::name));
  }
  return json::from_value<T>(object);
}

}  // namespace velmora::records
