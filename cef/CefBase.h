#pragma once
// The reference-counting base of every object that crosses into the browser layer, its smart
// pointer, and the layer's string type (UTF-8 text).

#include <atomic>
#include <string>
#include <utility>

// Counted objects: AddRef adds one without a barrier, Release subtracts one with a full barrier and
// deletes the object at zero (returning true then), HasOneRef reads the count with a full barrier.
class CefBaseRefCounted {
 public:
  virtual void AddRef() const = 0;
  virtual bool Release() const = 0;
  virtual bool HasOneRef() const = 0;

 protected:
  virtual ~CefBaseRefCounted() = default;
};

// The count that IMPLEMENT_REFCOUNTING places in a class.
class CefRefCount {
 public:
  void AddRef() const { _count.fetch_add(1, std::memory_order_relaxed); }
  // True when this release dropped the last reference.
  bool Release() const { return _count.fetch_sub(1, std::memory_order_acq_rel) == 1; }
  bool HasOneRef() const { return _count.load(std::memory_order_seq_cst) == 1; }

 private:
  mutable std::atomic<int> _count{0};
};

#define IMPLEMENT_REFCOUNTING(ClassName)                        \
 public:                                                        \
  void AddRef() const override { _refCount.AddRef(); }          \
  bool Release() const override {                               \
    if (_refCount.Release()) {                                  \
      delete static_cast<const ClassName*>(this);               \
      return true;                                              \
    }                                                           \
    return false;                                               \
  }                                                             \
  bool HasOneRef() const override { return _refCount.HasOneRef(); } \
                                                                \
 private:                                                       \
  CefRefCount _refCount

// An intrusive reference: holds one count on the object while it points at it.
template <typename T>
class CefRefPtr {
 public:
  CefRefPtr() = default;
  CefRefPtr(std::nullptr_t) {}
  CefRefPtr(T* object) : _object(object) {
    if (_object) _object->AddRef();
  }
  CefRefPtr(const CefRefPtr& other) : CefRefPtr(other._object) {}
  template <typename U>
  CefRefPtr(const CefRefPtr<U>& other) : CefRefPtr(other.get()) {}
  CefRefPtr(CefRefPtr&& other) noexcept : _object(std::exchange(other._object, nullptr)) {}
  ~CefRefPtr() {
    if (_object) _object->Release();
  }
  CefRefPtr& operator=(CefRefPtr other) noexcept {
    std::swap(_object, other._object);
    return *this;
  }

  T* get() const { return _object; }
  T* operator->() const { return _object; }
  T& operator*() const { return *_object; }
  explicit operator bool() const { return _object != nullptr; }
  bool operator==(const CefRefPtr& other) const { return _object == other._object; }
  bool operator==(std::nullptr_t) const { return _object == nullptr; }

 private:
  T* _object = nullptr;
};

// UTF-8 text, as std::string with the conversion the callers ask for by name.
class CefString : public std::string {
 public:
  using std::string::string;
  CefString() = default;
  CefString(std::string text) : std::string(std::move(text)) {}
  std::string ToString() const { return *this; }
};
