/*
 * Walks a firmware volume file by file, hands each file and its sections to a visitor, and then
 * checks the names of the valid files for repeats. Two results travel side by side: an Error stops
 * everything, while a false from the visitor is passed up through each level as a plain early end.
 * Names gather in the caller's scratch array during the walk and are sorted there in place, so
 * nothing is allocated and the array's order changes.
 */
#include <Formats/VolumeWalk.h>

namespace qv::formats {

namespace {

bool IsEncapsulation(uint8_t type) { return type == kSectionCompression || type == kSectionGuidDefined; }

// One level of sections and, depth first, the encapsulations it opens.
Result<bool> WalkArea(const SectionArea& area, unsigned depth, WalkVisitor& visitor) {
  SectionWalk walk;
  FfsSection section;
  for (;;) {
    const auto more = NextSection(area, walk, section);
    if (!more) {
      return more.error();
    }
    if (!more.value()) {
      return true;
    }
    // The visitor sees an encapsulation before it is opened, so its own section comes ahead of its
    // contents or of OnClosed.
    if (!visitor.OnSection(section, depth)) {
      return false;
    }
    if (!IsEncapsulation(section.type)) {
      continue;
    }
    Result<SectionArea> inner = EncapsulatedSections(section);
    if (!inner) {
      // Only kUnsupported means "closed but acceptable"; another error from opening ends the walk.
      if (inner.error().kind != ErrorKind::kUnsupported) {
        return inner.error();
      }
      if (!visitor.OnClosed(section, depth, inner.error())) {
        return false;
      }
      continue;
    }
    // This bounds the recursion. An encapsulation at depth 7 may open its contents at depth 8; one
    // at depth 8 that opens is an error reporting 9, while one that stays closed has already been
    // passed over.
    if (depth + 1 > kMaxSectionNesting) {
      return MakeError(ErrorKind::kTooMany, "section nesting", section.offset, depth + 1, Expect::kAtMost,
                       kMaxSectionNesting);
    }
    const auto finished = WalkArea(inner.value(), depth + 1, visitor);
    if (!finished) {
      return finished.error();
    }
    if (!finished.value()) {
      return false;
    }
  }
}

// Orders names by their bytes, then by offset.
bool Less(const FileName& a, const FileName& b) {
  if (a.name.data1 != b.name.data1) return a.name.data1 < b.name.data1;
  if (a.name.data2 != b.name.data2) return a.name.data2 < b.name.data2;
  if (a.name.data3 != b.name.data3) return a.name.data3 < b.name.data3;
  for (int i = 0; i < 8; ++i) {
    if (a.name.data4[i] != b.name.data4[i]) return a.name.data4[i] < b.name.data4[i];
  }
  // The tie-break puts files of one name in volume order, which CheckUniqueNames relies on.
  return a.offset < b.offset;
}

// Expects both subtrees of `root` to be heaps already, largest entry on top. With count 5, root 1
// has children 3 and 4, and root 2 is a leaf since 5 is past the end.
void SiftDown(FileName* entries, uint64_t root, uint64_t count) {
  for (;;) {
    uint64_t child = 2 * root + 1;
    if (child >= count) {
      return;
    }
    if (child + 1 < count && Less(entries[child], entries[child + 1])) {
      ++child;
    }
    if (!Less(entries[root], entries[child])) {
      return;
    }
    FileName swap = entries[root];
    entries[root] = entries[child];
    entries[child] = swap;
    root = child;
  }
}

// Heap sort: in place and O(n log n), so a volume of many small files
// cannot make the check slow.
void Sort(FileName* entries, uint64_t count) {
  // `i` stays one above the root's index, so the unsigned counter can stop at 0: count 5 sifts
  // roots 1 and 0.
  for (uint64_t i = count / 2; i > 0; --i) {
    SiftDown(entries, i - 1, count);
  }
  for (uint64_t end = count; end > 1; --end) {
    FileName swap = entries[0];
    entries[0] = entries[end - 1];
    entries[end - 1] = swap;
    SiftDown(entries, 0, end - 1);
  }
}

// The repeated name whose second file comes first in the volume. Of one
// name there may be one file not marked for update and one marked.
Error CheckUniqueNames(FileName* entries, uint64_t count) {
  Sort(entries, count);
  const FileName* first = nullptr;
  const FileName* repeat = nullptr;
  for (uint64_t start = 0; start < count;) {
    uint64_t end = start + 1;
    while (end < count && entries[end].name == entries[start].name) {
      ++end;
    }
    // In offset order: the first file of each kind, and the first repeat of either.
    const FileName* firstOf[2] = {nullptr, nullptr};
    for (uint64_t i = start; i < end; ++i) {
      const FileName*& earlier = firstOf[entries[i].markedForUpdate ? 1 : 0];
      if (earlier == nullptr) {
        earlier = &entries[i];
      } else if (repeat == nullptr || entries[i].offset < repeat->offset) {
        // Groups come in name order, so a later one can hold an earlier repeat: offsets 100 and
        // 300, then 50 and 200, report 200 against 50.
        first = earlier;
        repeat = &entries[i];
        break;
      }
    }
    start = end;
  }
  if (repeat == nullptr) {
    return Error{};
  }
  return MakeError(ErrorKind::kDuplicate, "file Name", repeat->offset, repeat->name.data1, Expect::kUnique,
                   first->offset);
}

}  // namespace

bool FileHoldsSections(const FfsFile& file) {
  return file.state == FileState::kValid && file.type != kFileTypeRaw && file.type != kFileTypePad;
}

Result<bool> WalkSections(const FfsFile& file, WalkVisitor& visitor) {
  if (!FileHoldsSections(file)) {
    return true;
  }
  return WalkArea(FileSections(file), 0, visitor);
}

uint64_t MaxFileCount(const FirmwareVolume& volume) {
  // Avoids unsigned wrap-around when the first file offset lies past the end.
  const uint64_t room = volume.length > volume.firstFileOffset ? volume.length - volume.firstFileOffset : 0;
  return room / kFfsFileHeaderSize + 1;
}

Result<VolumeWalkEnd> WalkVolume(const FirmwareVolume& volume, WalkVisitor& visitor, NameScratch names) {
  VolumeWalkEnd end;
  FileWalk walk;
  FfsFile file;
  uint64_t count = 0;
  for (;;) {
    const auto more = NextFile(volume, walk, file);
    if (!more) {
      return more.error();
    }
    if (!more.value()) {
      break;
    }
    if (!visitor.OnFile(file)) {
      // `complete` stays false and the names gathered so far go unchecked.
      return end;
    }
    const auto finished = WalkSections(file, visitor);
    if (!finished) {
      return finished.error();
    }
    if (!finished.value()) {
      return end;
    }
    if (file.state != FileState::kValid) {
      continue;
    }
    // Checked before the write, and only for valid files, so a volume without any needs no
    // scratch.
    if (count == names.capacity || names.entries == nullptr) {
      return MakeError(ErrorKind::kBufferTooSmall, "file Name", file.offset, count, Expect::kAtMost, names.capacity);
    }
    names.entries[count++] = FileName{file.name, file.offset, file.markedForUpdate};
  }
  Error error = CheckUniqueNames(names.entries, count);
  if (!error.ok()) {
    return error;
  }
  end.complete = true;
  end.freeSpace = walk.next;
  return end;
}

}  // namespace qv::formats
