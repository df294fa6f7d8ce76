/*
 * Puts product firmware into bridge chips through SCSI WRITE BUFFER on buffer 0, and reads it back
 * through READ BUFFER. Every transfer is preceded by a read of the buffer descriptor, whose state
 * and capacity decide what may be sent. From the boot ROM state, a manufacturing (MFG) image,
 * sized exactly to the boot capacity, is first sent in download-and-start mode. The code then
 * waits, erases the whole flash, reads the descriptor again and writes the product image in
 * chunks. Outside the boot ROM state, the image is written directly. QVS87x chips use 4 KB chunks
 * and a configuration block; the four 1 KB families share Download1K, which reads its differences
 * from a OneKFamily entry. Read-back limits each transfer by the caller's length, the reported
 * capacity and a per-family wanted size.
 */
#include "bridge/manufacturing_download.h"

#include <algorithm>
#include <cstring>

#include "bridge/chip_identification.h"
#include "bridge/df_flash_programming.h"
#include "bridge/image_crc.h"
#include "bridge/mfg_images.h"
#include "platform/clock.h"
#include "platform/debug.h"
#include "platform/heap_buffer.h"

namespace bridge {

using platform::HeapBuffer;

namespace {

// Erase of the whole flash before the product image goes in: a 0xDF write
// of no data with erase type 3.
constexpr uint8_t kEraseTypeWholeFlash = 3;
int EraseWholeFlash(const char* devicePath) {
  return WriteBridgeFlash(devicePath, 0, nullptr, 0, kEraseTypeWholeFlash);
}

// Copies the image into the download buffer: at most `length` bytes, at most
// what the image holds and never past the buffer.
void CopyImage(HeapBuffer& buffer, uint32_t length, const uint8_t* image, size_t imageSize) {
  // The smallest of the three bounds wins: length 0x20000 with a 0x1C000-byte image and a
  // 0x10000-byte buffer copies 0x10000 bytes.
  const size_t n = std::min({size_t{length}, imageSize, buffer.size()});
  // A missing image arrives here with size 0, so memcpy is never handed a null source.
  if (n != 0) std::memcpy(buffer.data(), image, n);
}

// A capacity that the 512-byte send units cannot cover exactly is refused, so
// no transfer runs past it.
bool SendableCapacity(uint32_t capacity) { return capacity != 0 && capacity % kCapacityUnit == 0; }

// One algorithm for the 1 KB family.
struct OneKFamily {
  // The capacity buffer 0 must report in the boot ROM state, and the exact number of bytes the
  // loader must produce.
  uint32_t bootCapacity;
  // Fills the buffer with the MFG image and returns the bytes written; the last argument is
  // mfgCode.
  size_t (*loadMfg)(uint8_t*, size_t, uint32_t, uint32_t, int);
  // Only Load884 passes this on; it carries the chip revision.
  int mfgCode;
  // When set, SetBridgeStatus5 is sent after the MFG image starts, with 1 or 0 from enPd.
  bool setStatus5;  // QVS884 A1
  bool enPd;
};

// These adapters give the four loaders one signature; those without a code argument drop it.
size_t Load885(uint8_t* b, size_t s, uint32_t o, uint32_t l, int) { return LoadMfgFirmwareQVS885(b, s, o, l); }
size_t Load884(uint8_t* b, size_t s, uint32_t o, uint32_t l, int c) { return LoadMfgFirmwareQVS884(b, s, o, l, c); }
size_t Load891(uint8_t* b, size_t s, uint32_t o, uint32_t l, int) { return LoadMfgFirmwareQVS891(b, s, o, l); }
size_t Load894(uint8_t* b, size_t s, uint32_t o, uint32_t l, int) { return LoadMfgFirmwareQVS894(b, s, o, l); }

// Sends the MFG image from byte `start` on to buffer 0 in mode 06h.
int StartMfgImage(const char* devicePath, uint32_t start, const HeapBuffer& mfg) {
  // A start at or past the image's end is refused before mfg.size() - start is computed.
  if (start >= mfg.size()) return 0;
  return ScsiWriteBuffer(devicePath, kBuffer0, kBufferModeDownloadAndStart, start,
                         mfg.data() + start, static_cast<uint32_t>(mfg.size() - start));
}

int Download1K(const char* devicePath, uint32_t start, uint32_t length, bool bootRom,
               const OneKFamily& family, const LoadedImage& image) {
  BufferDescriptor descriptor;
  // The boot ROM path and the direct path both begin from buffer 0's descriptor.
  if (ReadBufferDescriptor(devicePath, kBuffer0, &descriptor) == 0) return 0;
  if (bootRom) {
    // Anything but the boot ROM state with the family's own boot capacity is refused before the
    // MFG image is sent.
    if (descriptor.state != kStateBootRom || descriptor.capacity != family.bootCapacity) return 0;
    HeapBuffer mfg(family.bootCapacity);
    if (!mfg.valid()) return 0;
    // A loader that returns any other size, short or empty, stops the download before anything is
    // sent.
    if (family.loadMfg(mfg.data(), mfg.size(), 0, 0, family.mfgCode) != family.bootCapacity) return 0;
    if (StartMfgImage(devicePath, start, mfg) == 0) return 0;
    platform::Sleep(kMfgStartMs);
    if (family.setStatus5 && SetBridgeStatus5(devicePath, family.enPd ? 1 : 0) == 0) return 0;
    for (int attempt = 0; attempt < kDownloadTries; ++attempt) {
      // A failed erase is retried once after kEraseRetryMs; a second failure ends the whole
      // download, not just this try.
      if (EraseWholeFlash(devicePath) == 0) {
        platform::Sleep(kEraseRetryMs);
        if (EraseWholeFlash(devicePath) == 0) return 0;
      }
      platform::Sleep(kEraseRetryMs);
      if (ReadBufferDescriptor(devicePath, kBuffer0, &descriptor) == 0) return 0;
      // Once the MFG image runs, buffer 0 must report 1 KB units with a capacity the send units
      // cover; any other answer ends without further tries.
      if (descriptor.state != kState1KUnits || !SendableCapacity(descriptor.capacity)) return 0;
      HeapBuffer buffer(descriptor.capacity);
      if (!buffer.valid()) return 0;
      // Up to `length` bytes of the image are copied; with no image data, nothing is copied and
      // the buffer is sent as allocated.
      CopyImage(buffer, length, image.data, image.data ? image.length : 0);
      if (WriteBufferChunks(devicePath, start, buffer.data(), descriptor.capacity, kChunk1K) != 0)
        return 1;
      // A failed write repeats the erase, the descriptor read and the whole write, up to
      // kDownloadTries times in all.
      platform::DebugTrace("1 KB download: try %d failed\n", attempt + 1);
    }
    return 0;
  }
  // This path has no MFG start and no erase, and `length` is not used: the copy is bounded only by
  // the capacity and the image.
  if (descriptor.state != kState1KUnits || !SendableCapacity(descriptor.capacity)) return 0;
  HeapBuffer buffer(descriptor.capacity);
  if (!buffer.valid()) return 0;
  CopyImage(buffer, descriptor.capacity, image.data, image.data ? image.length : 0);
  return WriteBufferChunks(devicePath, start, buffer.data(), descriptor.capacity, kChunk1K);
}

// Read-back frame: the descriptor of `bufferId` in `state`, then at most
// `wanted` bytes, bounded by the capacity and by the caller's length.
int ReadBack(const char* devicePath, BufferId bufferId, uint8_t state, uint32_t start, uint8_t* out,
             uint32_t length, uint32_t wanted, uint32_t chunk) {
  BufferDescriptor descriptor;
  if (ReadBufferDescriptor(devicePath, bufferId, &descriptor) == 0 || descriptor.state != state)
    return 0;
  // With wanted UINT32_MAX, length 0x10600 and capacity 0xC600, 0xC600 bytes are read; a zero
  // result is a failure.
  const uint32_t n = std::min({wanted, length, descriptor.capacity});
  if (n == 0) return 0;
  return ReadBufferChunks(devicePath, bufferId, start, out, n, chunk);
}

}  // namespace

int ReadBufferDescriptor(const char* devicePath, BufferId bufferId, BufferDescriptor* descriptor) {
  uint8_t bytes[kBufferDescriptorSize] = {};
  *descriptor = {};
  if (ScsiReadBuffer(devicePath, kBufferModeDescriptor, bufferId, 0, bytes, sizeof bytes) == 0)
    return 0;
  *descriptor = ParseBufferDescriptor(bytes);
  return 1;
}

int WriteBufferChunks(const char* devicePath, uint32_t start, const uint8_t* data, uint32_t length,
                      uint32_t chunk) {
  if (length == 0) return 0;
  // Offsets advance by whole chunks and the last one is shorter: 0x2800 bytes in 0x1000 chunks go
  // as 0x1000, 0x1000 and 0x800. The chunk must be nonzero, or done never grows.
  for (uint32_t done = 0; done < length; done += chunk) {
    const uint32_t n = std::min(chunk, length - done);
    if (ScsiWriteBuffer(devicePath, kBuffer0, kBufferModeWriteAtOffset, start + done, data + done,
                        n) == 0)
      return 0;
  }
  return 1;
}

int ReadBufferChunks(const char* devicePath, BufferId bufferId, uint32_t start, uint8_t* out,
                     uint32_t length, uint32_t chunk) {
  if (length == 0) return 0;
  // Reads follow the same chunking as WriteBufferChunks, but come from `bufferId` in data mode
  // instead of always buffer 0.
  for (uint32_t done = 0; done < length; done += chunk) {
    const uint32_t n = std::min(chunk, length - done);
    if (ScsiReadBuffer(devicePath, kBufferModeData, bufferId, start + done, out + done, n) == 0)
      return 0;
  }
  return 1;
}

int DownloadFirmwareQVS87x(const char* devicePath, uint32_t start, uint32_t length, bool bootRom,
                           bool useFirst, std::span<const uint8_t> firstImage,
                           std::span<const uint8_t> config4K, std::span<const uint8_t> secondImage) {
  const std::span<const uint8_t> image = useFirst ? firstImage : secondImage;
  BufferDescriptor descriptor;
  if (ReadBufferDescriptor(devicePath, kBuffer0, &descriptor) == 0) return 0;
  // In the boot ROM state the capacity must be exactly kQvs87xBootCapacity; otherwise buffer 0
  // must already report 4 KB units.
  if (bootRom ? descriptor.state != kStateBootRom || descriptor.capacity != kQvs87xBootCapacity
              : descriptor.state != kState4KUnits)
    return 0;

  // The product image and, where the MFG firmware takes it, the
  // configuration block, in a zeroed buffer of the capacity.
  const auto send = [&](const BufferDescriptor& d, bool withConfig) {
    if (!SendableCapacity(d.capacity)) return 0;
    // The block must be present in full in config4K and must fit in the buffer at
    // kConfigBlockOffset.
    if (withConfig && (config4K.size() < kConfigBlockSize ||
                       d.capacity < kConfigBlockOffset + kConfigBlockSize))
      return 0;
    HeapBuffer buffer(d.capacity);
    if (!buffer.valid()) return 0;
    CopyImage(buffer, length, image.data(), image.size());
    if (withConfig) std::memcpy(buffer.data() + kConfigBlockOffset, config4K.data(), kConfigBlockSize);
    return WriteBufferChunks(devicePath, start, buffer.data(), d.capacity, kChunk4K);
  };

  if (bootRom) {
    uint8_t chipInfo[kChipInfoLength] = {};
    if (ReadChipInfo(devicePath, chipInfo, sizeof chipInfo) == 0) return 0;
    // The MFG image is chosen from the chip information, and a code of 0 means there is none for
    // this chip.
    const int code = Qvs87xMfgCodeFor(chipInfo);
    if (code == 0) return 0;
    HeapBuffer mfg(kQvs87xBootCapacity);
    if (!mfg.valid()) return 0;
    if (LoadMfgFirmwareQVS87x(mfg.data(), mfg.size(), 0, 0, code) != kQvs87xBootCapacity) return 0;
    if (StartMfgImage(devicePath, start, mfg) == 0) return 0;
    platform::Sleep(kQvs87xMfgStartMs);
    for (int attempt = 0; attempt < kDownloadTries; ++attempt) {
      // Unlike Download1K, a failed erase is not retried here.
      if (EraseWholeFlash(devicePath) == 0) return 0;
      if (ReadBufferDescriptor(devicePath, kBuffer0, &descriptor) == 0) return 0;
      if (descriptor.state != kState4KUnits) return 0;
      // After the MFG start, the configuration block is always written along with the image.
      if (send(descriptor, true) != 0) return 1;
      platform::DebugTrace("QVS87x download: try %d failed\n", attempt + 1);
    }
    return 0;
  }
  // Checked before the erase: without an image the erase would leave the
  // product with no firmware at all.
  if (image.empty()) return 0;
  // Only version-2 chips are erased first and get the configuration block; others have their image
  // written over the flash as it stands.
  const bool version2 = IsChipInfoVersion2(devicePath) != 0;
  if (version2 && EraseWholeFlash(devicePath) == 0) return 0;
  return send(descriptor, version2);
}

int DownloadFirmwareQVS887(const char* devicePath, uint32_t start, uint32_t length, bool bootRom,
                           const LoadedImage& image) {
  // QVS887 takes the 885 MFG loader with the 887 boot capacity and no status step.
  return Download1K(devicePath, start, length, bootRom, {kQvs887BootCapacity, Load885, 0, false, false},
                    image);
}

int DownloadFirmwareQVS884(const char* devicePath, uint32_t start, uint32_t length, bool bootRom,
                           int revision, bool enPd, const LoadedImage& image) {
  // The revision is passed as the MFG code, and status 5 is set only for revision 2.
  return Download1K(devicePath, start, length, bootRom,
                    {kQvs887BootCapacity, Load884, revision, revision == 2, enPd}, image);
}

int DownloadFirmwareQVS891(const char* devicePath, uint32_t start, uint32_t length, bool bootRom,
                           const LoadedImage& image) {
  // QVS891 and QVS894 share the 891 boot capacity and differ only in their loader.
  return Download1K(devicePath, start, length, bootRom, {kQvs891BootCapacity, Load891, 0, false, false},
                    image);
}

int DownloadFirmwareQVS894(const char* devicePath, uint32_t start, uint32_t length, bool bootRom,
                           const LoadedImage& image) {
  return Download1K(devicePath, start, length, bootRom, {kQvs891BootCapacity, Load894, 0, false, false},
                    image);
}

int StartManufacturingFirmware(const char* devicePath, unsigned chipType, int revision) {
  BufferDescriptor descriptor;
  // The MFG image can only be started from the boot ROM state; nothing is erased or downloaded
  // here.
  if (ReadBufferDescriptor(devicePath, kBuffer0, &descriptor) == 0 ||
      descriptor.state != kStateBootRom) {
    return 0;
  }
  // Types 21 to 24 are the QVS87x chips, whose MFG code comes from the chip information.
  if (chipType >= 21 && chipType <= 24) {
    uint8_t chipInfo[kChipInfoLength] = {};
    if (ReadChipInfo(devicePath, chipInfo, sizeof chipInfo) == 0) return 0;
    const int code = Qvs87xMfgCodeFor(chipInfo);
    HeapBuffer mfg(kQvs87xBootCapacity);
    if (code == 0 || descriptor.capacity != kQvs87xBootCapacity || !mfg.valid() ||
        LoadMfgFirmwareQVS87x(mfg.data(), mfg.size(), 0, 0, code) != kQvs87xBootCapacity ||
        StartMfgImage(devicePath, 0, mfg) == 0) {
      return 0;
    }
    platform::Sleep(kQvs87xMfgStartMs);
    return 1;
  }
  const OneKFamily* family = nullptr;
  const OneKFamily families[] = {
      {kQvs887BootCapacity, Load885, 0, false, false},
      {kQvs887BootCapacity, Load884, revision, false, false},
      {kQvs891BootCapacity, Load891, 0, false, false},
      {kQvs891BootCapacity, Load894, 0, false, false},
  };
  // Types 25 to 28 pick the table entries in order: 25 the 885 loader, 26 the 884, 27 the 891, 28
  // the 894. Any other type yields 0, and the status-5 step is never taken here.
  if (chipType >= 25 && chipType <= 28) family = &families[chipType - 25];
  if (family == nullptr || descriptor.capacity != family->bootCapacity) return 0;
  HeapBuffer mfg(family->bootCapacity);
  if (!mfg.valid() ||
      family->loadMfg(mfg.data(), mfg.size(), 0, 0, family->mfgCode) != family->bootCapacity ||
      StartMfgImage(devicePath, 0, mfg) == 0) {
    return 0;
  }
  platform::Sleep(kMfgStartMs);
  return 1;
}

int ReadFirmwareQVS87x(const char* devicePath, uint32_t start, uint8_t* out, uint32_t length) {
  // Version-2 chips ask for kDualBankImageSize whatever `length` says, but ReadBack still limits
  // the read to `length` and the capacity.
  const uint32_t wanted = IsChipInfoVersion2(devicePath) != 0 ? kDualBankImageSize : length;
  return ReadBack(devicePath, kBuffer0, kState4KUnits, start, out, length, wanted, kChunk4K);
}

int ReadFirmwareQVS887(const char* devicePath, uint32_t start, uint8_t* out, uint32_t length) {
  // UINT32_MAX removes the wanted bound, so only the caller's length and the reported capacity
  // limit the read.
  return ReadBack(devicePath, kBuffer0, kState1KUnits, start, out, length, UINT32_MAX, kChunk1K);
}
int ReadFirmwareQVS884(const char* devicePath, uint32_t start, uint8_t* out, uint32_t length) {
  // QVS884, QVS891 and QVS894 read back exactly as QVS887 does.
  return ReadFirmwareQVS887(devicePath, start, out, length);
}
int ReadFirmwareQVS891(const char* devicePath, uint32_t start, uint8_t* out, uint32_t length) {
  return ReadFirmwareQVS887(devicePath, start, out, length);
}
int ReadFirmwareQVS894(const char* devicePath, uint32_t start, uint8_t* out, uint32_t length) {
  return ReadFirmwareQVS887(devicePath, start, out, length);
}

int ReadFirmwareSingleBank(const char* devicePath, uint32_t start, uint8_t* out, uint32_t length) {
  if (IsChipInfoVersion2(devicePath) != 0) {
    // Read even when the descriptor does not answer; never past the caller's
    // buffer, nor past a capacity the device did report.
    BufferDescriptor descriptor;
    const bool described = ReadBufferDescriptor(devicePath, kBuffer1, &descriptor) != 0;
    if (described && descriptor.state != kState4KUnits) return 0;
    uint32_t n = std::min<uint32_t>(kDualBankImageSize, length);
    if (described) n = std::min(n, descriptor.capacity);
    // A zero `length` gives n = 0, which ReadBufferChunks refuses.
    return ReadBufferChunks(devicePath, kBuffer1, start, out, n, kChunk4K);
  }
  return ReadBack(devicePath, kBuffer1, kState4KUnits, start, out, length, UINT32_MAX, kChunk4K);
}

int ReadFirmwareDualBank(const char* devicePath, uint32_t start, uint8_t* out, uint32_t length,
                         bool cloneMark) {
  // The clone mark sets the order: when set, buffer 0 fills the first bank's slot and buffer 1 the
  // second; when clear, the other way round.
  const BufferId first = cloneMark ? kBuffer0 : kBuffer1;
  const BufferId second = cloneMark ? kBuffer1 : kBuffer0;
  const uint32_t firstRoom = std::min<uint32_t>(length, kBankSize);
  if (ReadBack(devicePath, first, kState4KUnits, start, out, firstRoom, kBankSize, kChunk4K) == 0)
    return 0;
  // A caller buffer of one bank or less yields 0 even after the first bank was read; with twice
  // kBankSize, the second bank lands at out + kBankSize.
  if (length <= kBankSize) return 0;  // no room for the second bank
  return ReadBack(devicePath, second, kState4KUnits, start, out + kBankSize, length - kBankSize,
                  kBankSize, kChunk4K);
}

int ReadFirmwareBuf1K(const char* devicePath, uint32_t start, uint8_t* out, uint32_t length) {
  // Same as the QVS887 read, but from buffer 1.
  return ReadBack(devicePath, kBuffer1, kState1KUnits, start, out, length, UINT32_MAX, kChunk1K);
}

int ReadFirmwareRelayout(const char* devicePath, uint8_t* out) {
  HeapBuffer flash(kRelayoutFlashSize);
  if (!flash.valid()) return 0;
  // The whole kRelayoutFlashSize area is read first; each piece then moves to its file offset, and
  // `out` must reach every piece's fileOffset + length. Bytes that no piece covers are left as
  // they were.
  if (ReadFlashChunked(devicePath, 0, flash.data(), kRelayoutFlashSize) == 0) return 0;
  for (const RelayoutPiece& piece : kRelayoutPieces)
    std::memcpy(out + piece.fileOffset, flash.data() + piece.flashOffset, piece.length);
  return 1;
}

}  // namespace bridge
