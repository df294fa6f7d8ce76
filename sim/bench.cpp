/*
 * A simulated Windows machine for tests. The constructor resolves the bench configuration into a
 * USB topology, then builds the system state, the products, the topology, desktop windows, faults,
 * the volume system, programs and device removal, in an order where each one gets references to
 * those built before it. The public calls follow the shape of the Windows API: handles, I/O
 * controls, reads and writes, device lists, drive letters, processes and windows. Each call either
 * answers from that state or passes the work to one collaborator. Device handles are heap
 * `BenchHandle` objects tagged by kind. A handle tied to a product is counted by that product, and
 * every other handle is counted by the bench's own `openHandles_` counter.
 */
#include "sim/bench.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "platform/text.h"
#include "sim/bench_handle.h"
#include "sim/desktop_windows.h"
#include "sim/device_removal.h"
#include "sim/disk_control.h"
#include "sim/system_faults.h"
#include "sim/system_programs.h"
#include "sim/system_state.h"
#include "sim/usb_placement.h"
#include "sim/usb_topology.h"
#include "sim/volume_system.h"

namespace sim {

// Builds a bench from products alone, with a default `SystemConfig` and the other configuration
// parts left empty.
Bench::Bench(const std::vector<ProductConfig>& products)
    : Bench(BenchConfig{SystemConfig{}, {}, products, {}}) {}

// A bad topology or a product that fails to build is reported as `std::invalid_argument`. A
// product's `runtime_error`, which comes from its disk image, is rethrown with the product's name
// in front. Each product gets its position in `config.products` as its index.
Bench::Bench(const BenchConfig& config) {
  ResolvedTopology resolved;
  if (std::string error = ResolveTopology(config, &resolved); !error.empty()) throw std::invalid_argument(error);
  system_ = std::make_unique<SystemState>(config.system, resolved.networkLetters);
  products_.reserve(config.products.size());
  for (size_t i = 0; i < config.products.size(); ++i) {
    try {
      products_.push_back(std::make_unique<Product>(config.products[i], i));
    } catch (const std::runtime_error& e) {  // its disk image
      throw std::invalid_argument("product '" + config.products[i].name + "': " + e.what());
    }
  }
  // The order here is required: the topology and the volume system take references to `system_`,
  // `products_`, `windows_` and `faults_`, so those must already exist.
  topology_ = std::make_unique<UsbTopology>(resolved, config, *system_, products_);
  windows_ = std::make_unique<DesktopWindows>();
  faults_ = std::make_unique<SystemFaults>();
  volumes_ = std::make_unique<VolumeSystem>(*system_, products_, *windows_, *faults_);
  programs_ = std::make_unique<SystemPrograms>(*this, *volumes_, openHandles_);
  removal_ = std::make_unique<DeviceRemoval>();
}

Bench::~Bench() = default;

// Validates a configuration without building anything; an empty string means it resolves.
std::string Bench::CheckTopology(const BenchConfig& config) {
  ResolvedTopology resolved;
  return ResolveTopology(config, &resolved);
}

// ---- Lookup.

Product* Bench::FindByPath(std::string_view path) {
  // Paths match case-insensitively. The path is ASCII-lowered and hashed once, and that same fold
  // and hash are passed to every product.
  const std::string folded = platform::AsciiLower(path);
  const size_t hash = std::hash<std::string>{}(folded);
  for (auto& p : products_)
    if (p->MatchesFolded(folded, hash)) return p.get();
  return nullptr;
}

Product* Bench::FindByName(std::string_view name) {
  for (auto& p : products_)
    if (p->config().name == name) return p.get();
  return nullptr;
}

UsbDevice* Bench::FindDevice(std::string_view name) { return topology_->FindDevice(name); }

std::string Bench::HubPath(std::string_view name) const { return topology_->HubPath(name); }

// Lists only products that are online, so a product that was taken away drops out of this list.
std::vector<std::string> Bench::DevicePaths() const {
  std::vector<std::string> paths;
  for (const auto& p : products_)
    if (p->Online()) paths.push_back(p->path());
  return paths;
}

// ---- Test hooks.

void Bench::SetOsVersion(uint32_t major, uint32_t minor, uint16_t servicePack) {
  system_->osMajor.store(major);
  system_->osMinor.store(minor);
  system_->servicePack.store(servicePack);
}

void Bench::SetNetworkLetters(uint32_t mask) { system_->networkLetters.store(mask); }

// `hookMutex_` guards the hook because `LogicalDrives` copies it under the same lock.
void Bench::SetDriveQueryHook(std::function<void(int query)> hook) {
  std::lock_guard lock(hookMutex_);
  driveQueryHook_ = std::move(hook);
}

void Bench::AddSystemFault(const SystemFault& fault) { faults_->Add(fault); }
void Bench::ClearSystemFaults() { faults_->Clear(); }
int Bench::SystemFaultsFired() { return faults_->Fired(); }
std::vector<std::string> Bench::CommandLog() const { return programs_->Commands(); }
void Bench::SetDiskPending(Product& product, bool pending) { product.SetDiskPending(pending); }
bool Bench::DiskPending(const Product& product) const { return product.DiskPending(); }

std::string Bench::HostFolder(char letter) {
  DriveFolder folder;
  uint32_t error = 0;
  // Gives an empty string when the letter has no drive folder.
  return GetDriveFolder(letter, &folder, &error) ? folder.hostPath : std::string();
}

std::string Bench::HostPathOf(const std::string& path) { return volumes_->HostPathOf(path); }

platform::WindowId Bench::AddWindow(const std::string& className, const std::string& title) {
  return windows_->Add(className, title);
}

// ---- The system.

void Bench::GetOsVersion(uint32_t* major, uint32_t* minor, uint16_t* servicePackMajor) {
  *major = system_->osMajor.load();
  *minor = system_->osMinor.load();
  *servicePackMajor = static_cast<uint16_t>(system_->servicePack.load());
}

char Bench::SystemDriveLetter() { return system_->config.windowsDrive; }

// ---- Handles.

platform::Handle Bench::OpenDevice(const char* path, uint32_t access, uint32_t /*share*/, uint32_t* error) {
  using Kind = BenchHandle::Kind;
  // Paths are tried in a fixed order: a product's interface path, then a volume "\\.\X:", then a
  // hub, then the system disk. Anything else fails with file-not-found.
  BenchHandle* handle = nullptr;
  if (Product* product = FindByPath(path)) {
    if (!product->CanOpen(error)) return platform::kInvalidHandle;
    // A product whose disk is pending refuses to open with file-not-found, even when `CanOpen`
    // allows it.
    if (product->DiskPending()) {
      *error = platform::kErrorFileNotFound;
      return platform::kInvalidHandle;
    }
    handle = new BenchHandle(this, Kind::Interface, access);
    handle->product = product;
    // The generation is recorded when the handle opens.
    handle->generation = product->Generation();
  } else if (std::strlen(path) == 6 && std::strncmp(path, "\\\\.\\", 4) == 0 && path[5] == ':') {
    // "\\.\X:": a volume.
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(path[4])));
    int drive = 0;
    uint32_t partition = 0;
    // For example "\\.\c:" becomes 'C'. If 'C' is the configured Windows drive, the handle opens
    // the system volume on partition 2 without asking the volume system.
    if (letter == system_->config.windowsDrive) {
      handle = new BenchHandle(this, Kind::SystemVolume, access);
      handle->partition = 2;
    } else if (letter >= 'A' && letter <= 'Z' && (system_->networkLetters.load() & (1u << (letter - 'A')))) {
      *error = platform::kErrorNotSupported;
      return platform::kInvalidHandle;
    } else {
      uint64_t epoch = 0;
      // The volume system chooses the product, drive unit, partition and epoch. A null product
      // means it has already set `*error`.
      Product* p = volumes_->OpenVolume(letter, access, &drive, &partition, &epoch, error);
      if (p == nullptr) return platform::kInvalidHandle;
      handle = new BenchHandle(this, Kind::Volume, access);
      handle->product = p;
      handle->generation = p->Generation();
      handle->partition = partition;
      handle->unit = static_cast<uint8_t>(drive);
      handle->letter = letter;
      handle->epoch = epoch;
    }
  } else if (const UsbHub* hub = topology_->HubOfPath(path)) {
    handle = new BenchHandle(this, Kind::Hub, access);
    handle->hub = hub;
  } else if (topology_->IsSystemDiskPath(path)) {
    handle = new BenchHandle(this, Kind::SystemDisk, access);
  } else {
    *error = platform::kErrorFileNotFound;
    return platform::kInvalidHandle;
  }
  // This must stay in step with `CloseDevice`, which decrements the same counter, so that
  // `OpenHandleCount` comes out right.
  if (handle->product != nullptr) handle->product->HandleOpened();
  else openHandles_.fetch_add(1, std::memory_order_relaxed);
  return handle;
}

platform::Handle Bench::OpenDeviceFile(const char* path, uint32_t access, uint32_t share, uint32_t flags,
                                       uint32_t* error) {
  platform::Handle handle = OpenDevice(path, access, share, error);
  // Flags are stored only on a handle that opened.
  if (handle != platform::kInvalidHandle) static_cast<BenchHandle*>(handle)->flags = flags;
  return handle;
}

void Bench::CloseDevice(platform::Handle handle) {
  // Process handles are not `BenchHandle`s. They are only counted in `openHandles_` and are
  // deleted as `BenchProcess`.
  if (handle->kind == platform::HandleKind::Process) {
    openHandles_.fetch_sub(1, std::memory_order_relaxed);
    delete static_cast<BenchProcess*>(handle);
    return;
  }
  auto* h = static_cast<BenchHandle*>(handle);
  // The volume system sees the handle before its count drops and before it is deleted.
  volumes_->HandleClosing(*h);
  if (h->product != nullptr) h->product->HandleClosed();
  else openHandles_.fetch_sub(1, std::memory_order_relaxed);
  delete h;
}

int Bench::OpenHandleCount() const {
  // The total is the bench's own count of handles with no product plus each product's count.
  int open = openHandles_.load(std::memory_order_relaxed);
  for (const auto& p : products_) open += p->OpenHandles();
  return open;
}

bool Bench::DeviceIoControl(platform::Handle handle, uint32_t code, const void* in, uint32_t inSize, void* out,
                            uint32_t outSize, uint32_t* returned, uint32_t* error) {
  auto* h = static_cast<BenchHandle*>(handle);
  *returned = 0;
  if (h->what == BenchHandle::Kind::Hub)
    return topology_->HubRequest(*h->hub, code, in, inSize, out, outSize, returned, error);
  return StorageControl(*volumes_, *h, code, in, inSize, out, outSize, returned, error);
}

bool Bench::ReadDevice(platform::Handle handle, uint64_t offset, void* buffer, uint32_t size, uint32_t* done,
                       uint32_t* error) {
  return volumes_->Transfer(*static_cast<BenchHandle*>(handle), false, offset, buffer, size, done, error);
}

bool Bench::WriteDevice(platform::Handle handle, uint64_t offset, const void* buffer, uint32_t size,
                        uint32_t* done, uint32_t* error) {
  // A single `Transfer` serves both directions, so the write's const buffer is cast and passed
  // with `write = true`.
  return volumes_->Transfer(*static_cast<BenchHandle*>(handle), true, offset, const_cast<void*>(buffer), size,
                            done, error);
}

// ---- Device lists and the device tree.

bool Bench::ListDeviceInterfaces(const platform::Guid& interfaceClass,
                                 std::vector<platform::DeviceInterfaceEntry>* out) {
  return topology_->ListDeviceInterfaces(interfaceClass, out);
}

bool Bench::ListClassDevices(const platform::Guid& deviceClass, std::vector<platform::DevInst>* out) {
  return topology_->ListClassDevices(deviceClass, out);
}

bool Bench::GetNode(platform::DevInst node, platform::DeviceNodeInfo* out) { return topology_->GetNode(node, out); }

// ---- Drive letters, volumes and files.

uint32_t Bench::LogicalDrives() {
  // Queries are numbered from 1. The hook is copied under the lock and called after the lock is
  // released, so a hook that calls `SetDriveQueryHook` does not block on the mutex it would
  // otherwise still hold.
  const int query = driveQueries_.fetch_add(1) + 1;
  std::function<void(int)> hook;
  {
    std::lock_guard lock(hookMutex_);
    hook = driveQueryHook_;
  }
  if (hook) hook(query);
  // The letters are read after the hook has run, so a hook can change the drives that this same
  // query returns.
  return volumes_->LettersNow();
}

bool Bench::GetVolume(char letter, platform::VolumeInfo* out) { return volumes_->GetVolume(letter, out); }

bool Bench::SetVolumeLabel(char letter, const std::string& label, uint32_t* error) {
  return volumes_->SetVolumeLabel(letter, label, error);
}

bool Bench::GetDriveFolder(char letter, DriveFolder* out, uint32_t* error) {
  return volumes_->GetDriveFolder(letter, out, error);
}

bool Bench::TransferDriveFile(DriveFileTransfer& transfer, uint32_t* error) {
  return volumes_->TransferFile(transfer, error);
}

std::string Bench::TempPath() { return volumes_->TempPath(); }

// ---- Programs and modules.

bool Bench::ShellExecute(const platform::ShellExecuteInfo& info, platform::Handle* process, uint32_t* error) {
  return programs_->ShellExecute(info, process, error);
}

uint32_t Bench::WaitProcess(platform::Handle process, uint32_t milliseconds) {
  return programs_->WaitProcess(process, milliseconds);
}

bool Bench::ProcessExitCode(platform::Handle process, uint32_t* exitCode) {
  return programs_->ProcessExitCode(process, exitCode);
}

bool Bench::TerminateProcess(platform::Handle process, uint32_t exitCode) {
  return programs_->TerminateProcess(process, exitCode);
}

bool Bench::HasModule(const char* module, const char* entry) { return programs_->HasModule(module, entry); }

void Bench::FormatEx(const char16_t* driveRoot, uint32_t /*mediaType*/, const char16_t* fileSystemName,
                     const char16_t* label, bool quick, uint32_t clusterSize, platform::FmifsCallback callback) {
  // The media type is ignored; formatting is handled entirely by the system programs.
  programs_->FormatEx(driveRoot, fileSystemName, label, quick, clusterSize, callback);
}

// ---- The desktop.

void Bench::ListWindows(std::vector<platform::WindowEntry>* out) {
  volumes_->Settle();  // a volume arriving unreadable brings its prompt
  windows_->List(out);
}

bool Bench::PostWindowMessage(platform::WindowId window, uint32_t message, uintptr_t, intptr_t, uint32_t* error) {
  // Only the target window and the message are passed on; both message parameters are dropped.
  return windows_->Post(window, message, error);
}

}  // namespace sim
