#pragma once
// Ownership of C library objects: a unique_ptr that hands the object to the library's own free
// function (g_object_unref, g_bytes_unref, pcre2_code_free, …) when it goes out of scope.

#include <memory>

namespace tovrin::platform {

template <auto Free>
struct FreeWith {
  template <class T>
  void operator()(T* object) const {
    if (object != nullptr) Free(object);
  }
};

template <class T, auto Free>
using Owned = std::unique_ptr<T, FreeWith<Free>>;

}  // namespace tovrin::platform
