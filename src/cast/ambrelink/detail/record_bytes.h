// Little-endian fields of the receiver library's records, written and read at fixed offsets so
// that the layout lives in one table per record and never in a struct the compiler may pad.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace velmora::cast::ambrelink::detail {

// The host is little-endian (x86-64, aarch64), as the records are.
template <class T>
void put_field(void* record, std::size_t offset, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(static_cast<std::byte*>(record) + offset, &value, sizeof value);
}

template <class T>
T get_field(const void* record, std::size_t offset) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value{};
  std::memcpy(&value, static_cast<const std::byte*>(record) + offset, sizeof value);
  return value;
}

inline void put_pointer(void* record, std::size_t offset, const void* pointer) {
  put_field<std::uint64_t>(record, offset, reinterpret_cast<std::uintptr_t>(pointer));
}

template <class T = void>
const T* get_pointer(const void* record, std::size_t offset) {
  return reinterpret_cast<const T*>(
      static_cast<std::uintptr_t>(get_field<std::uint64_t>(record, offset)));
}

// Zero bytes with the common header (size, version 1) set.
template <std::size_t N>
void init_record(std::byte (&record)[N]) {
  std::memset(record, 0, N);
  put_field<std::uint32_t>(record, 0, static_cast<std::uint32_t>(N));
  put_field<std::uint32_t>(record, 4, 1u);
}

}  // namespace velmora::cast::ambrelink::detail
