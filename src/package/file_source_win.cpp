// Windows side of file access for the package reader: files are opened with
// reading and writing by others allowed (the running executable is open),
// or held against any change while they are read.
#include "package/layout.h"
#include "package/reader.h"
#include "util/handle_win.h"

namespace pkg {
namespace {

class Win32Source final : public ByteSource {
 public:
  Win32Source(UniqueFile h, uint64_t size) : h_(std::move(h)), size_(size) {}
  uint64_t Size() const override { return size_; }
  size_t ReadAt(uint64_t offset, void* buf, size_t n) override {
    if (offset >= size_) return 0;
    // Reads are mostly sequential: the file pointer is only moved when the
    // read does not start where the last one ended.
    if (offset != position_) {
      LARGE_INTEGER li;
      li.QuadPart = LONGLONG(offset);
      if (!SetFilePointerEx(h_.get(), li, nullptr, FILE_BEGIN)) {
        position_ = kUnknown;
        return 0;
      }
      position_ = offset;
    }
    size_t total = 0;
    auto* p = static_cast<char*>(buf);
    while (total < n) {
      DWORD want = DWORD(n - total > 0x40000000 ? 0x40000000 : n - total), got = 0;
      if (!ReadFile(h_.get(), p + total, want, &got, nullptr)) {
        position_ = kUnknown;
        break;
      }
      if (got == 0) break;
      total += got;
      position_ += got;
    }
    return total;
  }

 private:
  static constexpr uint64_t kUnknown = ~uint64_t(0);
  UniqueFile h_;
  uint64_t size_;
  uint64_t position_ = 0;  // where the file pointer stands (kUnknown after a failure)
};

std::unique_ptr<ByteSource> OpenSource(const std::string& path, DWORD share) {
  UniqueFile h(CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return nullptr;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h.get(), &size)) return nullptr;
  return std::unique_ptr<ByteSource>(new Win32Source(std::move(h), uint64_t(size.QuadPart)));
}

}  // namespace

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path) {
  return OpenSource(path, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
}

// Renaming and deleting need delete access, which a handle without delete
// sharing refuses to every other opener, as it refuses write access.
std::unique_ptr<ByteSource> OpenHeldFileSource(const std::string& path) { return OpenSource(path, FILE_SHARE_READ); }

bool FileExists(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace pkg

uint32_t ClusterSize(const std::string& path) {
  if (path.size() < 3) return 0;
  std::string root = path.substr(0, 3);
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  if (!GetDiskFreeSpaceA(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters)) return 0;
  return sectorsPerCluster * bytesPerSector;
}
