// FakeClock (tests/support/fake_clock.h): a HostClock whose counter moves
// only through sleeps and the test's own advances.
#include "support/fake_clock.h"

namespace karvo_test {

// Hands the platform layer a callback table pointing back at this object, so host clock reads and
// the test's own calls share one mutex-guarded tick count. A sleep does not itself wait: it logs
// the request, moves the counter, then runs the test's hook. The table's address is registered, so
// the object must stay in place while installed.
FakeClock::FakeClock(uint64_t frequency, uint64_t start_ticks)
    : ticks_(start_ticks), frequency_(frequency), table_{counter_cb, frequency_cb, sleep_cb, this} {}

FakeClock::~FakeClock() {
    uninstall();
}

void FakeClock::install() {
    platform::set_host_clock_for_tests(&table_);
    installed_ = true;
}

void FakeClock::uninstall() {
    if (!installed_) return;
    // Another clock may have replaced this one since install; that one is left in place.
    if (&platform::host_clock() == &table_) platform::set_host_clock_for_tests(nullptr);
    installed_ = false;
}

uint64_t FakeClock::ticks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ticks_;
}

uint64_t FakeClock::now_ns() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (frequency_ == 0) return 0;
    // The 128-bit product matters past about 18.4 billion ticks, where 64 bits would wrap.
    return uint64_t((unsigned __int128)ticks_ * 1000000000ull / frequency_);
}

uint64_t FakeClock::ns_to_ticks(uint64_t ns) const {
    // Takes no lock because its callers already hold the non-recursive mutex. Rounds down: at 1000
    // Hz, 1,999,999 ns gives 1 tick.
    return uint64_t((unsigned __int128)ns * frequency_ / 1000000000ull);
}

void FakeClock::advance_ticks(uint64_t t) {
    std::lock_guard<std::mutex> lock(mutex_);
    ticks_ += t;
}

void FakeClock::advance_ns(uint64_t ns) {
    std::lock_guard<std::mutex> lock(mutex_);
    ticks_ += ns_to_ticks(ns);
}

void FakeClock::set_frequency(uint64_t frequency) {
    std::lock_guard<std::mutex> lock(mutex_);
    frequency_ = frequency;
}

std::vector<uint64_t> FakeClock::sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
}

uint64_t FakeClock::total_slept_ns() const {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t sum = 0;
    for (uint64_t s : sleeps_) sum += s;
    return sum;
}

void FakeClock::clear_sleeps() {
    std::lock_guard<std::mutex> lock(mutex_);
    sleeps_.clear();
}

void FakeClock::on_sleep(std::function<void(uint64_t)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

uint64_t FakeClock::counter_cb(void* self) {
    return static_cast<FakeClock*>(self)->ticks();
}

uint64_t FakeClock::frequency_cb(void* self) {
    FakeClock* c = static_cast<FakeClock*>(self);
    std::lock_guard<std::mutex> lock(c->mutex_);
    return c->frequency_;
}

void FakeClock::sleep_cb(void* self, uint64_t ns) {
    FakeClock* c = static_cast<FakeClock*>(self);
    std::function<void(uint64_t)> hook;
    {
        std::lock_guard<std::mutex> lock(c->mutex_);
        c->sleeps_.push_back(ns);
        c->ticks_ += c->ns_to_ticks(ns);
        hook = c->hook_;
    }
    // Runs on a copy with the mutex released, so the hook can advance the clock or replace itself
    // without deadlock.
    if (hook) hook(ns);
}

}  // namespace karvo_test
