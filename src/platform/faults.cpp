// Fault injection, shared by both backends: the nth call of a kind fails once (or ends the
// process there, for crash tests). The checks are always compiled (one atomic increment per
// call); the controls exist only in test builds.
#include "platform/faults.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace arclha::platform::faults {

namespace {

struct FaultSlot {
    std::atomic<uint32_t> calls{0};
    std::atomic<uint32_t> target{0};  // call number that fails; 0 = none armed
    std::atomic<uint32_t> code{0};
};

constexpr int kKinds = 6;
FaultSlot gSlots[kKinds];
std::atomic<bool> gHeld{false};

FaultSlot& Slot(testing::FaultKind kind) {
    return gSlots[static_cast<unsigned>(kind) % kKinds];
}

}  // namespace

bool FaultFires(testing::FaultKind kind, uint32_t* code) {
    FaultSlot& slot = Slot(kind);
    uint32_t n = slot.calls.fetch_add(1, std::memory_order_relaxed) + 1;
    uint32_t target = slot.target.load(std::memory_order_acquire);
    if (target == 0 || target != n) return false;
    if (!slot.target.compare_exchange_strong(target, 0, std::memory_order_acq_rel)) return false;
    *code = slot.code.load(std::memory_order_relaxed);
    // A crash test: the process dies before the call does anything, as a kill would.
    if (*code == testing::kKillProcess) std::_Exit(testing::kKilledExitCode);
    if (*code == testing::kHoldCall) {
        gHeld.store(true);
        while (gHeld.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return false;
    }
    return true;
}

}  // namespace arclha::platform::faults

#ifdef ARCLHA_FAULT_HOOKS
namespace arclha::platform::testing {

void InjectFault(FaultKind kind, uint32_t nth, uint32_t code) {
    faults::FaultSlot& slot = faults::Slot(kind);
    slot.code.store(code, std::memory_order_relaxed);
    uint32_t target = nth == 0 ? 0 : slot.calls.load(std::memory_order_relaxed) + nth;
    slot.target.store(target, std::memory_order_release);
}

void ClearFaults() {
    for (faults::FaultSlot& slot : faults::gSlots) {
        slot.target.store(0, std::memory_order_release);
        slot.calls.store(0, std::memory_order_relaxed);
        slot.code.store(0, std::memory_order_relaxed);
    }
}

bool CallHeld() {
    return faults::gHeld.load();
}

void ReleaseHeldCall() {
    faults::gHeld.store(false);
}

uint32_t FaultCallCount(FaultKind kind) {
    return faults::Slot(kind).calls.load(std::memory_order_relaxed);
}

}  // namespace arclha::platform::testing
#endif
