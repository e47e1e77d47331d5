/*
 * Holds the one AppState instance and the debug checks of thread ownership. Each record call
 * stores its caller's thread id; an assert passes when no owner is recorded or the caller is that
 * owner.
 */
#include "core/state.h"

#include <atomic>
#include <cassert>
#include <new>
#include <thread>

AppState appState;

namespace {
std::atomic<std::thread::id> uiThread{};
std::atomic<std::thread::id> linkThread{};

[[maybe_unused]] bool isOwner(const std::atomic<std::thread::id>& owner) {
    std::thread::id id = owner.load(std::memory_order_relaxed);
    return id == std::thread::id() || id == std::this_thread::get_id();
}
} // namespace

void resetAppStateForTests() {
    // Destroyed and rebuilt in place, so the global keeps its address while every field returns to
    // its default.
    appState.~AppState();
    new (&appState) AppState();
    uiThread.store(std::thread::id());
    linkThread.store(std::thread::id());
}

void recordUiThread() {
    uiThread.store(std::this_thread::get_id());
}
void recordLinkThread() {
    linkThread.store(std::this_thread::get_id());
}
void assertUiThread() {
    assert(isOwner(uiThread));
}
void assertLinkThread() {
    assert(isOwner(linkThread));
}
