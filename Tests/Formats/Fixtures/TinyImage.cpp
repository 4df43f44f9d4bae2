// A minimal EFI boot-service driver for the PE reader tests: code, and
// read-only data holding absolute pointers (DIR64 base relocations) after
// a marker that the tests find the record by.
struct Marked {
  unsigned long long marker;
  const Marked* self;
  int (*entry)(void*, void*);
};

extern "C" int TinyEntry(void* imageHandle, void* systemTable);

extern "C" __attribute__((used)) const Marked gMarked = {0x51564D41524B4552ull, &gMarked, TinyEntry};

extern "C" int TinyEntry(void* imageHandle, void* systemTable) {
  return gMarked.self == &gMarked && imageHandle != systemTable ? 0 : 1;
}
