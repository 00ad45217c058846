// The scripted netplay table the screen tests share: a slot left empty would
// silently turn a screen test into a "missing operation" test.
#include <gtest/gtest.h>

#include <cstring>

#include "support/netplay_test_table.h"

using karvo_test::NetplayTestTable;

TEST(NetplayTestTable, every_slot_is_filled) {
    NetplayTestTable net;
    const auto* t = net.table();
    EXPECT_EQ(t->user, &net);
    // The count holds only while every member of the struct is the size of a pointer.
    constexpr size_t n = sizeof(VantoLauncherCNetplayCallbacks) / sizeof(void*);
    // Slot 0 is the user pointer compared just above, so the loop relies on it staying the first
    // member.
    for (size_t i = 1; i < n; ++i) {
        void* slot = nullptr;
        // Copying the bytes reads a function pointer as a plain value without accessing the struct
        // through another type.
        std::memcpy(&slot, reinterpret_cast<const char*>(t) + i * sizeof(void*), sizeof slot);
        EXPECT_NE(slot, nullptr) << "slot " << i;
    }
}

TEST(NetplayTestTable, calls_are_recorded_by_exact_name_in_order) {
    NetplayTestTable net;
    const auto* t = net.table();
    net.errors = {"need_players", "cooldown"};
    t->set_blocked_list(t->user, "a;b");
    // Reading an error does not use it up; clearing removes the front one, which brings "cooldown"
    // forward.
    EXPECT_STREQ(t->last_error(t->user), "need_players");
    t->clear_last_error(t->user);
    EXPECT_STREQ(t->last_error(t->user), "cooldown");
    t->server_chat_count(t->user);
    t->chat_count(t->user);
    t->set_lobby_url(t->user, nullptr);
    EXPECT_EQ(t->lobby_url_get(t->user), nullptr);
    // The row is passed as an untyped pointer, and the table records the text found at its start.
    char row[40] = "lan:10.0.0.2:7777";
    t->join_lobby(t->user, row, "", "0.0.0.0:7778");

    EXPECT_EQ(net.count("chat_count"), 1);  // not server_chat_count
    EXPECT_EQ(net.count("last_error"), 2);
    EXPECT_EQ(net.calls_named("set_blocked_list"), std::vector<std::string>{"set_blocked_list(\"a;b\")"});
    EXPECT_EQ(net.calls_named("join_lobby"),
              std::vector<std::string>{"join_lobby(\"lan:10.0.0.2:7777\", \"\", \"0.0.0.0:7778\")"});
    EXPECT_EQ(net.calls_named("set_lobby_url"), std::vector<std::string>{"set_lobby_url(null)"});
    // The second search starts at the clear, because a search from the beginning would find the
    // earlier last_error call.
    EXPECT_LT(net.find("clear_last_error"), net.find("last_error", net.find("clear_last_error")));
    EXPECT_EQ(net.find("connect"), -1);
    net.clear_calls();
    EXPECT_TRUE(net.calls().empty());
}
