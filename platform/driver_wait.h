// A bracket around the calls that only wait on the graphics driver or SDL:
// a present, a swap, a read-back. Renderers mark them; the host installs
// what to do with the wait (the debug server answers read-only requests
// meanwhile).
#pragma once

namespace platform {

using DriverWaitHook = void (*)(void);

// Both or neither; nullptr clears.
void set_driver_wait_hooks(DriverWaitHook begin, DriverWaitHook end);
void driver_wait_begin();
void driver_wait_end();

// Scoped form of the two calls above.
struct DriverWait {
    DriverWait() { driver_wait_begin(); }
    ~DriverWait() { driver_wait_end(); }
    DriverWait(const DriverWait&) = delete;
    DriverWait& operator=(const DriverWait&) = delete;
};

}  // namespace platform
