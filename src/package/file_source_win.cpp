// Windows side of file access for the package reader: files are opened with
// reading and writing by others allowed (the running executable is open),
// or held against any change while they are read.
#include "package/layout.h"
#include "package/reader.h"
#include "util/handle_win.h"
#include "util/own_image_win.h"

namespace pkg {
namespace {

class Win32Source final : public ByteSource {
 public:
  Win32Source(UniqueFile h, uint64_t size) : h_(std::move(h)), size_(size) {}
  uint64_t Size() const override { return size_; }
  size_t ReadAt(uint64_t offset, void* buf, size_t n) override {
    size_t total = 0;
    auto* p = static_cast<char*>(buf);
    // Every read names its offset: the own executable's handle shares its
    // file pointer with the other duplicates of the held handle.
    while (total < n && offset + total < size_) {
      const uint64_t at = offset + total;
      OVERLAPPED where = {};
      where.Offset = DWORD(at);
      where.OffsetHigh = DWORD(at >> 32);
      DWORD want = DWORD(n - total > 0x40000000 ? 0x40000000 : n - total), got = 0;
      if (!ReadFile(h_.get(), p + total, want, &got, &where) || got == 0) break;
      total += got;
    }
    return total;
  }

 private:
  UniqueFile h_;
  uint64_t size_;
};

std::unique_ptr<ByteSource> OpenSource(const std::string& path, DWORD share) {
  // The running executable is read through the handle held and proven since
  // the process began (util/own_image_win.h), never by its name.
  UniqueFile h = OwnImageHandle(path);
  if (!h) h.reset(CreateFileA(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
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
