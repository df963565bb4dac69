// The partial file mapped into memory for the workers' stores. Through a mapping the
// file's pages are taken by the workers side by side, where writes through the file
// take them one at a time under the file's lock, and each byte is copied once, from
// the connection's buffer straight into the file. Private to the package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace wendloft::httpdl {

class FileMap {
 public:
  // Maps the first size bytes of the open file for reading and writing; null when the
  // file cannot be mapped so (then the stores write through the file).
  static std::unique_ptr<FileMap> Open(int fd, std::int64_t size);
  ~FileMap();
  FileMap(const FileMap&) = delete;
  FileMap& operator=(const FileMap&) = delete;

  // Takes the file's pages of [from, to) into the mapping, so that copies there fault no
  // more: 0, or the errno of the failure (ENOSPC when there is no room for them).
  int Take(std::int64_t from, std::int64_t to);
  // Copies n bytes to the file offset off. False when a page was taken away from under
  // the mapping (the file was cut short by someone else, or its storage failed).
  bool Copy(std::int64_t off, const char* bytes, std::size_t n);
  // Lets go of the mapping's pages that lie wholly inside [from, to); the bytes stay in
  // the file and in the system's cache of it.
  void Drop(std::int64_t from, std::int64_t to);

  std::int64_t Size() const { return size_; }
  // The start of the page that holds off.
  static std::int64_t PageStart(std::int64_t off);

 private:
  FileMap(char* base, std::int64_t size) : base_(base), size_(size) {}

  char* base_;
  std::int64_t size_;
};

}  // namespace wendloft::httpdl
