// Environment switches: every PSX_/KARVO_/VAV_ switch is read through here,
// once per name, and cached for the life of the process.
#pragma once
#include <cstdint>
#include <string>

namespace platform {

enum class EnvRule {
    OnUnlessZero,         // on unless the value begins with "0" (empty counts as on)
    OnUnlessZeroOrEmpty,  // as above, but an empty value is off too
    OnIfOne,              // on exactly when the value begins with "1"
};

// The cached value; nullptr when the variable is unset.
const char* env_get(const char* name);
// An unset variable gives `when_unset`; a set one follows `rule`.
bool env_switch(const char* name, EnvRule rule, bool when_unset);
// A decimal (or 0x-prefixed hex) integer; `fallback` when unset or not a number.
int64_t env_int(const char* name, int64_t fallback);

// Tests only: forget cached values so the next read sees the environment anew.
void env_reset_cache_for_tests();

}  // namespace platform
