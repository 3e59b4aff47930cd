#pragma once
// What a shairport-sync receiver writes to its metadata pipe, read back by a test: a run of
//   <item><type>73736e63</type><code>70766f6c</code><length>24</length>
//   <data encoding="base64">...</data></item>
// items, each of a type ("core", "ssnc") and a code ("pvol", "minm", "PICT") written as the hex of
// their four characters, with base64 data or none.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quellora::testing {

class ShairportMetadata {
 public:
  struct Item {
    std::string type;
    std::string code;
    std::size_t length = 0;  // as the item states it
    std::string data;        // decoded
  };

  // Takes the whole items from the front of `text` and leaves an unfinished last one there. Text
  // that is no item (a malformed type or code) is dropped with it.
  static std::vector<Item> parse(std::string& text);

  // Opens `path` (a FIFO the receiver writes, or a file) for reading without waiting for a writer.
  explicit ShairportMetadata(const std::string& path);
  ~ShairportMetadata();
  ShairportMetadata(const ShairportMetadata&) = delete;
  ShairportMetadata& operator=(const ShairportMetadata&) = delete;

  bool isOpen() const { return _fd >= 0; }
  // Reads what was written since the last call.
  void take();
  const std::vector<Item>& items() const { return _items; }
  // The data of every item of that type and code, in the order written.
  std::vector<std::string> values(const std::string& type, const std::string& code) const;
  std::optional<std::string> last(const std::string& type, const std::string& code) const;

 private:
  int _fd = -1;
  std::string _pending;
  std::vector<Item> _items;
};

}  // namespace quellora::testing
