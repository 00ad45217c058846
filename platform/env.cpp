// Environment switches (platform/env.h): each name is read from the process
// environment once, on first use, and the answer is kept for the life of the
// process. Every PSX_/KARVO_/VAV_ switch of every module goes through here.
//
// Design notes:
// - The cache maps a name to a heap string (or "unset"); the string never
//   moves, so a pointer returned by env_get stays valid for the process.
// - env_reset_cache_for_tests retires the old entries instead of freeing them,
//   so pointers handed out earlier never dangle.
#include "platform/env.h"

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {
namespace {

struct Entry {
    bool set = false;   // false: the variable was unset at first read
    std::string value;  // the value read then
};

std::mutex s_mutex;
std::map<std::string, std::unique_ptr<Entry>, std::less<>>* s_cache = nullptr;  // allocated on first use
std::vector<std::unique_ptr<Entry>>* s_retired = nullptr;                       // entries from before a reset

const Entry& lookup(const char* name) {
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_cache) s_cache = new std::map<std::string, std::unique_ptr<Entry>, std::less<>>();
    auto it = s_cache->find(std::string_view(name));
    if (it != s_cache->end()) return *it->second;
    auto e = std::make_unique<Entry>();
    if (const char* v = std::getenv(name)) {
        e->set = true;
        e->value = v;
    }
    const Entry& ref = *e;
    s_cache->emplace(name, std::move(e));
    return ref;
}

// Parses an optionally signed decimal or 0x/0X-prefixed hex integer, the whole
// text and nothing else; false on garbage or overflow.
bool parse_int(const char* s, int64_t& out) {
    bool neg = false;
    if (*s == '+' || *s == '-') neg = (*s++ == '-');
    unsigned base = 10;
    if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s += 2;
    }
    if (!*s) return false;
    uint64_t mag = 0;
    const uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    for (; *s; ++s) {
        unsigned d;
        char c = *s;
        if (c >= '0' && c <= '9')
            d = unsigned(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            d = unsigned(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            d = unsigned(c - 'A' + 10);
        else
            return false;
        if (mag > (limit - d) / base) return false;
        mag = mag * base + d;
    }
    out = neg ? int64_t(0 - mag) : int64_t(mag);
    return true;
}

}  // namespace

const char* env_get(const char* name) {
    if (!name) return nullptr;
    const Entry& e = lookup(name);
    return e.set ? e.value.c_str() : nullptr;
}

bool env_switch(const char* name, EnvRule rule, bool when_unset) {
    const char* v = env_get(name);
    if (!v) return when_unset;
    switch (rule) {
        case EnvRule::OnUnlessZero:
            return v[0] != '0';
        case EnvRule::OnUnlessZeroOrEmpty:
            return v[0] != '0' && v[0] != '\0';
        case EnvRule::OnIfOne:
            return v[0] == '1';
    }
    return when_unset;
}

int64_t env_int(const char* name, int64_t fallback) {
    const char* v = env_get(name);
    int64_t out;
    if (!v || !parse_int(v, out)) return fallback;
    return out;
}

void env_reset_cache_for_tests() {
    std::lock_guard<std::mutex> lock(s_mutex);
    if (!s_cache) return;
    if (!s_retired) s_retired = new std::vector<std::unique_ptr<Entry>>();
    for (auto& kv : *s_cache) s_retired->push_back(std::move(kv.second));
    s_cache->clear();
}

}  // namespace platform
