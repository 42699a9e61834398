/*
 * Loads libtonebits-media.so on the first open, looks up its two extern "C" entry points and hands
 * each open call to them. plugin() does the loading once under std::call_once and keeps the result
 * in a function-local static. A failed load leaves the pointers null and records why in failure,
 * which unavailable() puts into the NotAudio error. In a build without FFmpeg nothing is loaded,
 * and both opens throw at once.
 */
#include "files/MediaSource.h"

#include <dlfcn.h>

#include <mutex>

#include "files/Error.h"

namespace tonebits::files {

namespace {

constexpr const char* kPlugin = "libtonebits-media.so";

struct Plugin {
  TonebitsMediaOpen open = nullptr;
  TonebitsMediaOpenMemory openMemory = nullptr;
  std::string failure;  // why it could not be loaded
};

// Beside the file layer's own library first, wherever that was installed or
// built; then wherever the loader looks.
void* loadPlugin(std::string& failure) {
  Dl_info self{};
  // dladdr on a function of this library gives the path of the shared object holding it, so the
  // plugin is looked for in that same directory.
  if (dladdr(reinterpret_cast<void*>(&mediaSourceBuilt), &self) && self.dli_fname) {
    std::string dir(self.dli_fname);
    const std::size_t slash = dir.rfind('/');
    // A library path with no slash means the current directory.
    dir = slash == std::string::npos ? std::string(".") : dir.substr(0, slash);
    if (void* handle = dlopen((dir + "/" + kPlugin).c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    const char* error = dlerror();
    // This first error is kept over the later search's, so the message reports why the sibling
    // path failed.
    failure = error ? error : "not found";
  }
  if (void* handle = dlopen(kPlugin, RTLD_NOW | RTLD_LOCAL)) return handle;
  if (failure.empty()) {
    const char* error = dlerror();
    failure = error ? error : "not found";
  }
  return nullptr;
}

// Loaded once and kept for the life of the process: sources made by it may
// live until exit.
const Plugin& plugin() {
  static Plugin p;
  static std::once_flag once;
  std::call_once(once, [] {
    // Without FFmpeg no load is tried and failure stays empty; unavailable() then gives the build
    // message instead.
    if (!mediaSourceBuilt()) return;
    void* handle = loadPlugin(p.failure);
    if (!handle) return;
    p.open = reinterpret_cast<TonebitsMediaOpen>(dlsym(handle, "tonebits_media_open"));
    p.openMemory = reinterpret_cast<TonebitsMediaOpenMemory>(dlsym(handle, "tonebits_media_open_memory"));
    // A plugin with either entry point missing counts as unavailable, since the opens check both
    // pointers.
    if (!p.open || !p.openMemory) p.failure = std::string(kPlugin) + " lacks its entry points";
  });
  return p;
}

[[noreturn]] void unavailable(const std::string& name, const Plugin& p) {
  if (!mediaSourceBuilt())
    throw Error(Error::Kind::NotAudio,
                quoted(name) + ": built without FFmpeg's libraries, which read video containers");
  throw Error(Error::Kind::NotAudio, quoted(name) + ": video containers are read by the plugin " + kPlugin +
                                         ", which could not be loaded (" + p.failure + ")");
}

}  // namespace

bool mediaSourceBuilt() noexcept {
#ifdef TONEBITS_HAVE_FFMPEG
  return true;
#else
  return false;
#endif
}

std::unique_ptr<MediaSource> openMediaSource(const std::string& path, int stream) {
  const Plugin& p = plugin();
  if (!p.open || !p.openMemory) unavailable(path, p);
  return std::unique_ptr<MediaSource>(p.open(path.c_str(), stream));
}

std::unique_ptr<MediaSource> openMediaSourceMemory(const unsigned char* data, std::size_t size, int stream) {
  const Plugin& p = plugin();
  if (!p.open || !p.openMemory) unavailable("(memory)", p);
  return std::unique_ptr<MediaSource>(p.openMemory(data, size, stream));
}

}  // namespace tonebits::files
