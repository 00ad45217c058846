// platform/env: the three switch rules over a table of values, integers in
// decimal and hex, and the once-per-name cache.
#include "platform/env.h"

#include <gtest/gtest.h>
#include <cstdlib>

using platform::EnvRule;

namespace {

// Every test here starts through set_or_unset and leaves the variable unset, so the order of the
// tests does not matter.
constexpr const char* kVar = "KARVO_TEST_ENV_SWITCH";

// One row gives a value and the answer expected from each of the three rules.
struct SwitchCase {
    const char* value;  // nullptr = unset
    bool on_unless_zero;
    bool on_unless_zero_or_empty;
    bool on_if_one;
};

// A null value removes the variable, which is not the same as setting it to "". The cache reset
// must come after the change, or later reads would still return the text cached before it.
void set_or_unset(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
    platform::env_reset_cache_for_tests();
}

}  // namespace

TEST(Env, switch_rules_follow_the_table) {
    // when_unset is true for unset rows in the first two columns and false in
    // the third, so the table shows that unset returns when_unset.
    const SwitchCase cases[] = {
        {"", true, false, false},     {"0", false, false, false}, {"00", false, false, false},
        {"1", true, true, true},      {"10", true, true, true},   {"yes", true, true, false},
        {nullptr, true, true, false},
    };
    // The value is not compared as a whole word: "00" is off just like "0", and "10" satisfies
    // OnIfOne just like "1". Only the first rule treats an empty value as on.
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        set_or_unset(kVar, c.value);
        // All three rules read the same variable without a reset in between, so what is cached
        // must be the text and not the answer of one rule.
        EXPECT_EQ(platform::env_switch(kVar, EnvRule::OnUnlessZero, true), c.on_unless_zero);
        EXPECT_EQ(platform::env_switch(kVar, EnvRule::OnUnlessZeroOrEmpty, true), c.on_unless_zero_or_empty);
        EXPECT_EQ(platform::env_switch(kVar, EnvRule::OnIfOne, false), c.on_if_one);
    }
    unsetenv(kVar);
    platform::env_reset_cache_for_tests();
}

TEST(Env, unset_switch_gives_when_unset_for_every_rule) {
    set_or_unset(kVar, nullptr);
    // Asking with both defaults shows that the answer is when_unset itself and not a constant of
    // the rule.
    for (EnvRule r : {EnvRule::OnUnlessZero, EnvRule::OnUnlessZeroOrEmpty, EnvRule::OnIfOne}) {
        EXPECT_TRUE(platform::env_switch(kVar, r, true));
        EXPECT_FALSE(platform::env_switch(kVar, r, false));
    }
}

TEST(Env, get_returns_value_or_null) {
    set_or_unset(kVar, "hello");
    ASSERT_NE(platform::env_get(kVar), nullptr);
    EXPECT_STREQ(platform::env_get(kVar), "hello");
    set_or_unset(kVar, nullptr);
    EXPECT_EQ(platform::env_get(kVar), nullptr);
    set_or_unset(kVar, "");
    // A variable set to "" gives a pointer to an empty text, while an unset one gives null;
    // callers can tell the two apart.
    ASSERT_NE(platform::env_get(kVar), nullptr);
    EXPECT_STREQ(platform::env_get(kVar), "");
    set_or_unset(kVar, nullptr);
}

TEST(Env, int_parses_decimal_hex_and_sign_and_falls_back_on_garbage) {
    struct Case {
        const char* value;
        int64_t expected;
    };
    // The whole value must be a number, so "12abc" and " 5" fall back to 99, which no valid row
    // yields. A leading zero does not mean octal: "010" is 10, not 8. 9223372036854775808 is one
    // above INT64_MAX and falls back instead of being clamped, yet INT64_MIN must parse although
    // its magnitude does not fit in int64_t.
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"-7", -7},
        {"+8", 8},
        {"010", 10},
        {"0x1F", 31},
        {"0X1f", 31},
        {"-0x10", -16},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"", 99},
        {"abc", 99},
        {"12abc", 99},
        {"0x", 99},
        {"-", 99},
        {" 5", 99},
        {"5 ", 99},
        {"0xg", 99},
        {"9223372036854775808", 99},
        {"1.5", 99},
        {nullptr, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        set_or_unset(kVar, c.value);
        EXPECT_EQ(platform::env_int(kVar, 99), c.expected);
    }
    set_or_unset(kVar, nullptr);
}

TEST(Env, value_is_read_once_until_the_cache_is_reset) {
    set_or_unset(kVar, "1");
    EXPECT_TRUE(platform::env_switch(kVar, EnvRule::OnIfOne, false));
    const char* first = platform::env_get(kVar);
    setenv(kVar, "0", 1);  // no reset: the cached "1" stays
    EXPECT_TRUE(platform::env_switch(kVar, EnvRule::OnIfOne, false));
    // env_int shares the cache with env_switch: it sees the old "1", not the "0" now in the
    // environment and not the fallback -1.
    EXPECT_EQ(platform::env_int(kVar, -1), 1);
    unsetenv(kVar);
    EXPECT_STREQ(platform::env_get(kVar), "1");
    platform::env_reset_cache_for_tests();
    EXPECT_EQ(platform::env_get(kVar), nullptr);
    EXPECT_STREQ(first, "1");  // pointers handed out before a reset stay valid
}

TEST(Env, unset_is_cached_too) {
    set_or_unset(kVar, nullptr);
    EXPECT_EQ(platform::env_get(kVar), nullptr);
    // The earlier lookup has stored "not set", so the new value stays hidden until the next reset.
    setenv(kVar, "1", 1);
    EXPECT_EQ(platform::env_get(kVar), nullptr);
    set_or_unset(kVar, nullptr);
}
