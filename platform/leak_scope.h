// Leak reports leave out what a third-party library allocates during its
// one-time set-up inside this scope: the system's software GL driver keeps
// such a block and is unloaded at exit, so the block looks lost.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KARVO_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KARVO_LSAN 1
#endif
#endif

#if defined(KARVO_LSAN)
#include <sanitizer/lsan_interface.h>
#endif

namespace platform {

class ForeignSetupScope {
public:
#if defined(KARVO_LSAN)
    ForeignSetupScope() { __lsan_disable(); }
    ~ForeignSetupScope() { __lsan_enable(); }
#else
    ForeignSetupScope() = default;
#endif
    ForeignSetupScope(const ForeignSetupScope&) = delete;
    ForeignSetupScope& operator=(const ForeignSetupScope&) = delete;
};

}  // namespace platform
