/*
 * Runs one emulated product's side of the bench. Each pass-through request goes to its bridge
 * under the product's lock, after any armed fault, a time-out check and the time model's sleeps,
 * and is recorded in the trace when tracing is on. Plug state, the reset window in offlineUntil_
 * and the active port decide Online(), which gates opens and commands; every change of it sends
 * arrival or departure notices. Names are kept as stem, generation and tail under namesMutex_, and
 * each power-up re-takes names so the folded-path hash follows the new generation.
 */
#include "sim/product.h"

#include <algorithm>
#include <cstring>

#include "platform/clock.h"
#include "platform/text.h"
#include "platform/window_messages.h"
#include "sim/device_notices.h"

namespace sim {

uint64_t NowMs() { return platform::GetTickCount64(); }

Product::Product(const ProductConfig& config, size_t index)
    : config_(config), index_(index), bridge_(std::make_unique<EmulatedBridge>(config)) {
  // Only an explicit path names the product here: a stem with an empty tail, so GenerationText
  // adds no suffix and the path stays the same across resets.
  if (!config_.path.empty()) {
    Names names;
    names.pathStem = config_.path;
    TakeNames(std::move(names));
  }
  SchedulePlugging();
}

Product::~Product() { platform::CancelSystemWork(this); }

void Product::SchedulePlugging() {
  if (config_.plugAtMs.empty() && config_.pullAtMs.empty()) return;
  const auto first = [](const std::vector<uint32_t>& times) {
    return times.empty() ? UINT64_MAX : uint64_t{*std::min_element(times.begin(), times.end())};
  };
  // The product starts unplugged when its earliest plug comes before its earliest pull, so that
  // plug is an arrival; plugAt {100} with no pulls gives 100 < UINT64_MAX, while pullAt {50} with
  // plugAt {200} leaves it plugged.
  if (first(config_.plugAtMs) < first(config_.pullAtMs)) plugged_.store(false);
  // Every time in both lists is an offset from this one clock reading.
  const uint64_t made = NowMs();
  for (const uint32_t at : config_.plugAtMs) platform::ScheduleSystemWork(made + at, this, [this] { Plug(); });
  for (const uint32_t at : config_.pullAtMs) platform::ScheduleSystemWork(made + at, this, [this] { Unplug(); });
}

int64_t Product::TransferNs(int drive, bool write, uint64_t bytes) const {
  // What each link carries, MB/s, by UsbSpeed.
  static constexpr uint32_t kLinkMBps[] = {1, 1, 40, 400, 800};
  const DiskConfig& disk = drive == 0 ? config_.disk : config_.disk2;
  uint32_t rate = write ? disk.writeMBps : disk.readMBps;
  // A rate of 0 falls back to the link's rate, indexed by speed_.
  if (rate == 0) rate = kLinkMBps[static_cast<size_t>(speed_)];
  // One MB/s is one byte per microsecond, so bytes * 1000 / rate is ns; 512 bytes at 40 MB/s gives
  // 512000 / 40 = 12800 ns.
  return static_cast<int64_t>(bytes * 1000 / rate);  // bytes / (rate * 10^6 B/s), in ns
}

uint32_t Product::Generation() const {
  std::lock_guard lock(namesMutex_);
  // Resets count as generations only when the configuration asks for a new path and the names have
  // a tail.
  return (config_.placement.resetNewPath && !names_.pathTail.empty())
             ? static_cast<uint32_t>(resets_.load())
             : 0;
}

// The instance suffix: "0" for the first arrival, then one more per reset
// when the product re-enumerates with a new path; none for an explicit path.
// Called with namesMutex_ held.
std::string Product::GenerationText(uint32_t generation) const {
  return names_.pathTail.empty() ? std::string() : std::to_string(generation);
}

std::string Product::path() const {
  // Generation takes namesMutex_ itself, so it is read before this lock; reading it under the
  // non-recursive mutex would deadlock.
  const uint32_t generation = Generation();
  std::lock_guard lock(namesMutex_);
  return names_.pathStem + GenerationText(generation) + names_.pathTail;
}

std::string Product::usbInstanceId() const {
  std::lock_guard lock(namesMutex_);
  return names_.usbInstanceId;
}

std::string Product::diskInstanceId() const {
  const uint32_t generation = Generation();
  std::lock_guard lock(namesMutex_);
  return names_.diskIdStem + GenerationText(generation) + names_.diskIdTail;
}

bool Product::MatchesFolded(std::string_view folded, size_t hash) const {
  // A differing hash rejects without locking; a match is then confirmed piece by piece without
  // building the full string.
  if (hash != pathHash_.load(std::memory_order_relaxed)) return false;
  const uint32_t number = Generation();
  std::lock_guard lock(namesMutex_);
  const std::string generation = GenerationText(number);
  return folded.size() == foldedStem_.size() + generation.size() + foldedTail_.size() &&
         folded.substr(0, foldedStem_.size()) == foldedStem_ &&
         folded.substr(foldedStem_.size(), generation.size()) == generation &&
         folded.substr(foldedStem_.size() + generation.size()) == foldedTail_;
}

void Product::TakeNames(Names names) {
  const uint32_t number = Generation();
  std::lock_guard lock(namesMutex_);
  names_ = std::move(names);
  foldedStem_ = platform::AsciiLower(names_.pathStem);
  foldedTail_ = platform::AsciiLower(names_.pathTail);
  // The hash covers this generation's path, so names must be re-taken whenever the generation
  // changes or MatchesFolded stops matching.
  pathHash_.store(std::hash<std::string>{}(foldedStem_ + GenerationText(number) + foldedTail_));
}

void Product::PowerUp(uint64_t at) {
  bridge_->PowerOn(at);
  if (namer_) {
    namer_(*this, bridge_->PresentedIdentity());
  } else {
    // The names are copied and the lock released because TakeNames locks namesMutex_ itself.
    std::unique_lock lock(namesMutex_);
    Names same = names_;
    lock.unlock();
    TakeNames(std::move(same));  // a new generation
  }
}

void Product::EnableTrace(bool on) {
  std::lock_guard lock(mutex_);
  tracing_.store(on);
  if (!on) trace_.clear();
}

std::vector<TraceEntry> Product::TakeTrace() {
  std::lock_guard lock(mutex_);
  std::vector<TraceEntry> out;
  out.swap(trace_);
  return out;
}

void Product::AddFault(const Fault& fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back({fault, 0, 0});
  // Lets PassThrough skip the fault scan until a fault is added; ClearFaults lowers it again.
  hasFaults_.store(true);
}

void Product::ClearFaults() {
  std::lock_guard lock(mutex_);
  faults_.clear();
  hasFaults_.store(false);
}

int Product::FaultsFired() const {
  std::lock_guard lock(mutex_);
  int fired = 0;
  // Counts of faults removed by ClearFaults are lost.
  for (const ArmedFault& armed : faults_) fired += armed.fired;
  return fired;
}

void Product::SetOpenFails(bool fails) { openFails_.store(fails); }

void Product::Unplug() {
  // Presence is taken before the plug state changes, so the notice describes the product as it
  // was.
  const ProductPresence presence = PresenceOf(*this);
  const bool wasOnline = Online();
  plugged_.store(false);
  // Pulling a product inside its reset window, or already unplugged, sends no notice.
  if (wasOnline) AnnounceDeparture(presence);
}

void Product::PowerOn(uint32_t port) {
  const ProductPresence presence = PresenceOf(*this);
  bool wasOnline = false;
  bool moved = false;
  {
    std::lock_guard lock(mutex_);
    wasOnline = Online();
    // Port 0 stands for the product's own hub port, as in ShowsOn.
    moved = activePort_.load() != port;
    activePort_.store(port);
    const bool wasPlugged = plugged_.exchange(true);
    // Only an unplugged product powers up afresh, and it comes back no earlier than the end of a
    // pending reset window.
    if (!wasPlugged) PowerUp(std::max(NowMs(), offlineUntil_.load()));
  }
  // Switched to the other port: it leaves one port and arrives on the other.
  if (wasOnline && moved) AnnounceDeparture(presence);
  if ((!wasOnline || moved) && Online()) AnnounceArrival(PresenceOf(*this));
}

void Product::Plug() {
  const bool wasOnline = Online();
  plugged_.store(true);
  // Unlike PowerOn, plugging does not power the bridge up again; inside a reset window no arrival
  // is sent here.
  if (!wasOnline && Online()) AnnounceArrival(PresenceOf(*this));
}

bool Product::Online() const {
  if (!plugged_.load()) return false;
  const uint64_t until = offlineUntil_.load();
  // With offlineUntil_ at 5000, the product is offline at 4999 and online from 5000.
  return until == 0 || NowMs() >= until;  // no clock read for a product never reset
}

uint64_t Product::OnlineAgainAt() const { return offlineUntil_.load(); }
int Product::ResetCount() const { return resets_.load(); }

bool Product::CanOpen(uint32_t* error) const {
  if (!Online()) {
    *error = platform::kErrorFileNotFound;
    return false;
  }
  if (openFails_.load()) {
    *error = platform::kErrorAccessDenied;
    return false;
  }
  return true;
}

// Called with the lock held.
bool Product::TakeFault(const uint8_t* cdb, uint8_t cdbLength, Fault* out) {
  // The first matching fault in order of adding takes the command.
  for (ArmedFault& armed : faults_) {
    const Fault& f = armed.fault;
    // A prefix longer than the CDB never matches; an empty prefix matches every command.
    if (f.cdbPrefix.size() > cdbLength ||
        !std::equal(f.cdbPrefix.begin(), f.cdbPrefix.end(), cdb))
      continue;
    // Every match is counted, even past count; with skip 2 the first two matches pass and the
    // third fires.
    if (armed.seen++ < f.skip) continue;
    // count -1 never runs out.
    if (f.count >= 0 && armed.fired >= f.count) continue;
    ++armed.fired;
    *out = f;
    return true;
  }
  return false;
}

DeviceIdentity Product::PresentedIdentity() {
  std::lock_guard lock(mutex_);
  return bridge_->PresentedIdentity();
}

bool Product::PassThrough(platform::ScsiPassThroughDirect& request, uint32_t* error, uint8_t unit) {
  Fault fault;
  bool faulted = false;
  int64_t delayNs = 0;
  {
    std::lock_guard lock(mutex_);
    if (hasFaults_.load(std::memory_order_relaxed))
      faulted = TakeFault(request.Cdb, request.CdbLength, &fault);
    // A delay only adds time; clearing faulted keeps the switch below from acting on it.
    if (faulted && fault.kind == Fault::Kind::Delay) {
      delayNs = int64_t{fault.delayMs} * 1000000;
      faulted = false;
    }
  }
  // A reply later than the request's time-out: the host stops waiting at
  // the time-out, aborts the command (the device carries none of it out) and
  // fails the request. 0 sets no time-out.
  const int64_t timeoutNs = int64_t{request.TimeOutValue} * 1000000000;
  const bool out = request.DataIn == platform::kScsiDataOut;
  // TimeOutValue is seconds: 2 gives 2e9 ns, and delayMs 3000 adds 3e9 ns, so the request times
  // out after sleeping only 2 s.
  const bool timesOut = timeoutNs > 0 &&
                        delayNs + CommandNs() + TransferNs(unit, out, request.DataTransferLength) > timeoutNs;
  // A slow device: the reply comes late, without holding the product's lock
  // against the bench's own bookkeeping.
  if (timesOut) platform::SleepNanoseconds(timeoutNs);
  else if (delayNs) platform::SleepNanoseconds(delayNs);

  std::lock_guard lock(mutex_);
  TraceEntry* entry = nullptr;
  if (tracing_.load(std::memory_order_relaxed)) {
    TraceEntry e;
    e.path = config_.path;
    // The CDB copy is clamped to the array, since CdbLength is only checked further down.
    e.cdb.assign(request.Cdb, request.Cdb + std::min<size_t>(request.CdbLength, sizeof request.Cdb));
    e.dataIn = request.DataIn;
    e.length = request.DataTransferLength;
    e.timeout = request.TimeOutValue;
    e.hasBuffer = request.DataBuffer != nullptr;
    e.headerLength = request.Length;
    e.targetId = request.TargetId;
    e.senseInfoOffset = request.SenseInfoOffset;
    if (request.DataIn == platform::kScsiDataOut && request.DataBuffer)
      e.dataOut.assign(static_cast<const uint8_t*>(request.DataBuffer),
                       static_cast<const uint8_t*>(request.DataBuffer) + request.DataTransferLength);
    trace_.push_back(std::move(e));
    // The pointer into trace_ is used only while this lock is held, and trace_ changes only under
    // mutex_.
    entry = &trace_.back();
  }

  // A command is traced even when it fails from here on.
  if (!Online()) {
    *error = platform::kErrorDeviceNotConnected;
    return false;
  }
  if (timesOut) {
    *error = platform::kErrorSemTimeout;
    if (entry) entry->timedOut = true;
    return false;
  }
  if (faulted) {
    switch (fault.kind) {
      case Fault::Kind::RequestFails:
        *error = fault.error;
        return false;
      case Fault::Kind::Vanish:
        // The product leaves the bus while holding its lock; later commands find it offline.
        plugged_.store(false);
        AnnounceDeparture(PresenceOf(*this));
        *error = platform::kErrorDeviceNotConnected;
        return false;
      case Fault::Kind::CheckCondition:
        request.ScsiStatus = platform::kScsiStatusCheckCondition;
        request.DataTransferLength = 0;
        if (entry) entry->status = request.ScsiStatus;
        return true;
      case Fault::Kind::Zeros:
        // Nothing reaches the device; the host finds its buffer zeroed.
        if (request.DataIn == platform::kScsiDataIn && request.DataBuffer)
          std::memset(request.DataBuffer, 0, request.DataTransferLength);
        request.ScsiStatus = platform::kScsiStatusGood;
        if (entry) entry->status = request.ScsiStatus;
        return true;
      case Fault::Kind::ShortTransfer:
        // The bridge is then handed the shortened length, so it moves no more than offset bytes.
        request.DataTransferLength = std::min(request.DataTransferLength, fault.offset);
        break;
      case Fault::Kind::Delay:
      case Fault::Kind::CorruptData:
        break;
    }
  }
  // Checks come after faults, so a fault answers even a malformed request.
  if (request.CdbLength == 0 || request.CdbLength > sizeof request.Cdb ||
      (request.DataTransferLength != 0 && request.DataBuffer == nullptr)) {
    *error = platform::kErrorInvalidParameter;
    return false;
  }

  const bool dataIn = request.DataIn == platform::kScsiDataIn;
  auto* buffer = static_cast<uint8_t*>(request.DataBuffer);
  const CommandResult result =
      unit == 0 ? bridge_->Execute(request.Cdb, request.CdbLength, dataIn, buffer, request.DataTransferLength)
                : bridge_->ExecuteOnUnit(unit, request.Cdb, request.CdbLength, dataIn, buffer,
                                         request.DataTransferLength);
  request.ScsiStatus = result.status;
  // The reported length is what the bridge moved, never more than was asked.
  request.DataTransferLength = std::min(result.transferred, request.DataTransferLength);
  // The device is busy for the round trip and its data; its commands wait.
  platform::SleepNanoseconds(CommandNs() + TransferNs(unit, !dataIn, request.DataTransferLength));
  if (entry) entry->status = result.status;
  // A transfer fault on the way to the host: the device answered right.
  if (faulted && fault.kind == Fault::Kind::CorruptData && dataIn &&
      fault.offset < request.DataTransferLength)
    buffer[fault.offset] ^= fault.xorMask;
  if (commandObserver_) commandObserver_(*bridge_);
  if (result.resetRequested) {
    const ProductPresence before = PresenceOf(*this);
    // The count rises before PowerUp, so TakeNames hashes the new generation's path.
    resets_.fetch_add(1);
    offlineUntil_.store(NowMs() + config_.resetDelayMs);
    // A product that never comes back stays unplugged, so the arrival scheduled below finds it
    // offline and sends nothing.
    if (config_.afterReset == AfterReset::NeverBack) plugged_.store(false);
    if (config_.afterReset == AfterReset::Unidentified) bridge_->BecomeForeign();
    // Nothing reaches the bridge while it is off the bus, so it boots now
    // what it will present when it is back, and is named by it.
    PowerUp(offlineUntil_.load());
    // It leaves the bus now and arrives again, if at all, when its delay ends.
    AnnounceDeparture(before);
    // Online is checked again when the window ends, since the product may have been pulled
    // meanwhile.
    platform::ScheduleSystemWork(offlineUntil_.load(), this, [this] {
      if (Online()) AnnounceArrival(PresenceOf(*this));
    });
  }
  return true;
}

}  // namespace sim
