// The lobby's pure rules over tables of cases: the match-start delay and
// prediction at their band edges, the settings clamps, PLAY's first
// blocking reason, the seat count, the drop table, the seat status, the
// memory-card switch, the BIOS notice, the mod-file prompt's key rule and
// the download wording.
#include "launcher/screens/lobby_rules.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace {

// Each band edge is tried from both sides: with rollback, 49 still gives 4 and 50 gives 5, then
// the delay rises at 80, 120, 160 and 200 and stays at 10. Without rollback the rows fit latency /
// 33 rounded up, plus 3, held within 4 and 20: 67 rounds up to 3 and gives 6, 561 is exactly 17
// and gives 20.
TEST(LobbyRules, auto_input_delay_follows_the_latency_bands) {
    struct Case {
        // A latency below zero gets the same delay as zero in both modes. INT32_MAX is there
        // because rounding up by adding to the latency first would overflow the type.
        int32_t latency;
        bool rollback;
        int32_t want;
    } cases[] = {
        {-1, true, 4},   {0, true, 4},   {49, true, 4},  {50, true, 5},   {79, true, 5},  {80, true, 7},
        {119, true, 7},  {120, true, 8}, {159, true, 8}, {160, true, 9},  {199, true, 9}, {200, true, 10},
        {5000, true, 10}, {-5, false, 4}, {0, false, 4},  {1, false, 4},   {33, false, 4}, {34, false, 5},
        {66, false, 5},  {67, false, 6}, {561, false, 20}, {700, false, 20}, {INT32_MAX, false, 20},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lobby_auto_input_delay(c.latency, c.rollback), c.want) << c.latency << " rollback " << c.rollback;
}

// Delay 0 would give 4 and is raised to 6, while 14 would give 18 and is cut to 16. Delays 2 and
// 12 land on the two limits without being clamped. The last row, 20, is the longest delay the
// table above expects.
TEST(LobbyRules, prediction_is_four_past_the_delay_within_6_to_16) {
    struct Case {
        int32_t delay, want;
    } cases[] = {{0, 6}, {2, 6}, {4, 8}, {10, 14}, {12, 16}, {14, 16}, {20, 16}};
    for (const Case& c : cases) EXPECT_EQ(lobby_auto_prediction(c.delay), c.want) << c.delay;
}

// Both boxes have a floor of 2, but the delay goes up to 20 and the prediction only to 16. The
// value 17 shows the split: it is kept as a delay and becomes 16 as a prediction. The floor here
// is lower than the 6 of the automatic prediction, so a user may type less than the launcher would
// choose.
TEST(LobbyRules, settings_boxes_clamp_their_values) {
    struct Case {
        int32_t typed, delay, prediction;
    } cases[] = {{25, 20, 16}, {1, 2, 2}, {-7, 2, 2}, {2, 2, 2}, {16, 16, 16}, {17, 17, 16}, {20, 20, 16}};
    for (const Case& c : cases) {
        EXPECT_EQ(lobby_clamp_input_delay(c.typed), c.delay) << c.typed;
        EXPECT_EQ(lobby_clamp_input_prediction(c.typed), c.prediction) << c.typed;
    }
}

// The rows pin the order of the checks as well as the wording. The first row has every obstacle at
// once and must name the missing player. Later rows clear the obstacles from the front, so each
// text shows up only when those ahead of it no longer hold.
TEST(LobbyRules, play_names_the_first_reason_that_holds) {
    // The facts are filled in by position, so reordering the struct's members would change what
    // every row here means. With two players and nothing pending the answer is null, which stands
    // for PLAY being allowed.
    const LobbyPlayFacts ready{2, false, 0, 0, 0};
    EXPECT_EQ(lobby_play_blocked_reason(ready), nullptr);
    struct Case {
        LobbyPlayFacts f;
        const char* want;
    } cases[] = {
        {{1, true, 3, 2, 1}, "Waiting for another player to join"},
        {{0, false, 0, 0, 0}, "Waiting for another player to join"},
        {{2, true, 3, 2, 1}, "Select your copy of the game first"},
        {{3, false, 1, 2, 1}, "Select the files this lobby's mods need first"},
        {{2, false, 0, 1, 1}, "Waiting for every player to be ready (their copy of the game, or this lobby's mods)"},
        {{2, false, 0, 0, 1}, "Waiting for every player to select the files this lobby's mods need"},
    };
    for (const Case& c : cases) {
        const char* got = lobby_play_blocked_reason(c.f);
        // An ASSERT leaves the whole test, so after a null reason the remaining rows are not run.
        ASSERT_NE(got, nullptr) << c.want;
        EXPECT_STREQ(got, c.want);
    }
}

// A capacity of 1 or 0 is passed over for the stored size, and a stored size of 0 or less for
// max_players. A stored 1 does count: it beats max_players 6 and is then raised to 2 seats.
TEST(LobbyRules, seat_count_prefers_the_rooms_capacity) {
    struct Case {
        bool has_capacity;
        // The first three numbers go in and the last two are expected back. The seats are held
        // within 2 and 8, while kept is the room size before that clamp: capacity 12 gives 8 seats
        // and keeps 12. When max_players decides, kept stays at the stored value, even at -3.
        int32_t capacity, stored, max_players, seats, kept;
    } cases[] = {
        {true, 4, 0, 2, 4, 4},   {true, 12, 0, 2, 8, 12}, {true, 1, 3, 2, 3, 3},  {false, 0, 5, 2, 5, 5},
        {false, 0, 0, 4, 4, 0},  {false, 0, 0, 1, 2, 0},  {false, 0, 1, 6, 2, 1}, {false, 0, 9, 2, 8, 9},
        {true, 0, -3, 0, 2, -3},
    };
    for (const Case& c : cases) {
        const LobbySeatCount got = lobby_seat_count(c.has_capacity, c.capacity, c.stored, c.max_players);
        EXPECT_EQ(got.seats, c.seats) << c.capacity << " " << c.stored << " " << c.max_players;
        EXPECT_EQ(got.room_size, c.kept) << c.capacity << " " << c.stored << " " << c.max_players;
    }
}

// Each number counts only when the flag before it is set, and either pair is enough. Three seats
// fail with both pairs filled in; four seats fail when both numbers are 0, or when the only
// non-zero number has its flag off.
TEST(LobbyRules, link_layout_needs_more_than_three_seats) {
    EXPECT_FALSE(lobby_link_room(3, true, 1, true, 1));
    EXPECT_TRUE(lobby_link_room(4, true, 1, false, 0));
    EXPECT_TRUE(lobby_link_room(4, true, 0, true, 7));
    EXPECT_FALSE(lobby_link_room(4, true, 0, true, 0));
    EXPECT_FALSE(lobby_link_room(4, false, 0, false, 1));
}

TEST(LobbyRules, drop_table) {
    // Defaults: the user's own seat row onto an empty seat, every slot present.
    auto base = [] {
        // The empty braces initialise every member, so a fact that no row mentions still has a
        // defined value.
        LobbyDropFacts f{};
        f.dragged_is_self = true;
        f.has_move = f.has_request_seat = f.has_request_swap = true;
        return f;
    };
    struct Case {
        const char* what;
        // Lambdas without captures convert to this plain function pointer. An edit therefore works
        // only on the facts handed to it and cannot use locals of the test.
        void (*edit)(LobbyDropFacts&);
        LobbyDropOp want;
    } cases[] = {
        {"onto itself", [](LobbyDropFacts& f) { f.same_row = true; }, LobbyDropOp::none},
        {"host moves someone", [](LobbyDropFacts& f) { f.dragged_is_self = false, f.is_host = true; },
         LobbyDropOp::move},
        {"host moves someone without move_member",
         [](LobbyDropFacts& f) { f.dragged_is_self = false, f.is_host = true, f.has_move = false; },
         LobbyDropOp::none},
        {"guest drags someone else", [](LobbyDropFacts& f) { f.dragged_is_self = false; }, LobbyDropOp::none},
        {"guest to an empty seat", [](LobbyDropFacts&) {}, LobbyDropOp::request_seat},
        {"guest to an empty seat without request_seat", [](LobbyDropFacts& f) { f.has_request_seat = false; },
         LobbyDropOp::seat_refused},
        {"guest to a taken seat", [](LobbyDropFacts& f) { f.target_occupied = true; }, LobbyDropOp::request_swap},
        {"guest to a taken seat without request_swap",
         [](LobbyDropFacts& f) { f.target_occupied = true, f.has_request_swap = false; }, LobbyDropOp::none},
        {"guest from spectators to a taken seat without request_swap",
         [](LobbyDropFacts& f) { f.from_spectators = true, f.target_occupied = true, f.has_request_swap = false; },
         LobbyDropOp::say_taken},
        {"guest from seat into a taken spectator place without request_swap",
         [](LobbyDropFacts& f) { f.to_spectators = true, f.target_occupied = true, f.has_request_swap = false; },
         LobbyDropOp::say_taken},
        {"guest spectator swaps with the host who may not spectate",
         [](LobbyDropFacts& f) { f.from_spectators = true, f.target_occupied = true, f.target_is_host = true; },
         LobbyDropOp::say_no_spectate},
        {"guest spectator swaps with a host who may spectate",
         [](LobbyDropFacts& f) {
             // The guest does the dragging, but a swap would put the host into the guest's
             // spectator place. So host_may_spectate decides here too: without it the row above
             // gets say_no_spectate, with it the swap is requested.
             f.from_spectators = true, f.target_occupied = true, f.target_is_host = true;
             f.host_may_spectate = true;
         },
         LobbyDropOp::request_swap},
        {"host into spectators without host_may_spectate",
         [](LobbyDropFacts& f) { f.is_host = true, f.to_spectators = true; }, LobbyDropOp::say_no_spectate},
        {"host into spectators when allowed",
         [](LobbyDropFacts& f) { f.is_host = true, f.to_spectators = true, f.host_may_spectate = true; },
         LobbyDropOp::move},
        {"host into spectators when allowed, without move_member",
         [](LobbyDropFacts& f) {
             // Moving the own row into spectators uses move when it is there and falls back to
             // request_seat. Between seats the host's own row asks for the seat even though
             // has_move is set, as the last row shows.
             f.is_host = true, f.to_spectators = true, f.host_may_spectate = true, f.has_move = false;
         },
         LobbyDropOp::request_seat},
        {"host out of spectators to a taken seat, nothing to swap with",
         [](LobbyDropFacts& f) {
             // Coming from spectators, a taken seat that cannot be swapped is answered with a
             // message. The next row makes the same drop from one seat to another and gets none,
             // so from_spectators alone makes the difference.
             f.is_host = true, f.from_spectators = true, f.target_occupied = true, f.has_request_swap = false;
         },
         LobbyDropOp::say_taken},
        {"host between seats onto a taken one without request_swap",
         [](LobbyDropFacts& f) { f.is_host = true, f.target_occupied = true, f.has_request_swap = false; },
         LobbyDropOp::none},
        {"host between seats onto an empty one", [](LobbyDropFacts& f) { f.is_host = true; },
         LobbyDropOp::request_seat},
    };
    for (const Case& c : cases) {
        // Every row starts from fresh defaults; sharing one object would carry the edits of
        // earlier rows into later ones.
        LobbyDropFacts f = base();
        c.edit(f);
        EXPECT_EQ(lobby_drop_decide(f), c.want) << c.what;
    }
}

// An empty row cannot be dragged whatever else is set. Someone else's row needs the host and the
// move slot. The own row needs either the seat or the swap slot, or move when the user is the
// host; for a guest, move alone does not help.
TEST(LobbyRules, rows_are_draggable_by_who_may_move_them) {
    struct Case {
        bool occupied, self, host, move, seat, swap, want;
    } cases[] = {
        {false, true, true, true, true, true, false}, {true, false, true, true, false, false, true},
        {true, false, true, false, true, true, false}, {true, false, false, true, true, true, false},
        {true, true, false, false, true, false, true}, {true, true, false, false, false, true, true},
        {true, true, false, true, false, false, false}, {true, true, true, true, false, false, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(lobby_row_draggable(c.occupied, c.self, c.host, c.move, c.seat, c.swap), c.want)
            << c.occupied << c.self << c.host << c.move << c.seat << c.swap;
}

// Missing mods come before missing files: the row with 2 and 3 says "Needs mods" and has no hover
// text. Both counts matter only once mods_known is set, so the last row reads "Connected" despite
// 5 and 5.
TEST(LobbyRules, member_status_and_its_hover_text) {
    struct Case {
        LobbyMemberFacts f;
        const char* text;
        LobbyTone tone;
        const char* tip;
    } cases[] = {
        // is_host, spectator, mods_known, ready, bios_reported, has_bios, open_bios, missing_mods, missing_files
        {{true, false, true, true, true, true, false, 0, 0}, "Host", LobbyTone::ok, "BIOS: SCPH-1001"},
        {{false, true, false, true, false, false, false, 0, 0}, "Watching", LobbyTone::dim,
         "Runs the match in sync. Its controllers do not reach the game."},
        {{false, false, true, true, false, false, false, 2, 3}, "Needs mods", LobbyTone::warn, ""},
        {{false, false, true, true, false, false, false, 0, 1}, "Needs files", LobbyTone::warn,
         "Has to select: Track A"},
        {{false, false, true, false, false, false, false, 0, 0}, "Not ready", LobbyTone::warn,
         "Has not selected their copy of the game yet."},
        {{false, false, false, true, true, false, true, 5, 5}, "Connected", LobbyTone::ok,
         "BIOS: OpenBIOS (no SCPH dump)"},
    };
    for (const Case& c : cases) {
        const LobbyStatus s = lobby_member_status(c.f);
        // The text is a C string, so STREQ compares the characters where EXPECT_EQ would compare
        // addresses.
        EXPECT_STREQ(s.text, c.text);
        EXPECT_EQ(s.tone, c.tone) << c.text;
        // The file list is passed for every row but may appear only in the hover text of "Needs
        // files".
        EXPECT_EQ(lobby_member_status_tooltip(c.f, "Track A"), c.tip) << c.text;
    }
}

// The last number counts only when the flag before it is set: a ready member with 1 missing is not
// ready when that flag is true and stays ready when it is false. A member whose first flag is
// false is not ready in any case.
TEST(LobbyRules, readiness_and_pending_files) {
    EXPECT_FALSE(lobby_member_not_ready(true, true, 0));
    EXPECT_TRUE(lobby_member_not_ready(true, true, 1));
    EXPECT_FALSE(lobby_member_not_ready(true, false, 1));
    EXPECT_TRUE(lobby_member_not_ready(false, false, 0));
    // This is the one call that holds. Each of the three below changes a single argument of it,
    // and each change is enough to turn the answer to false.
    EXPECT_TRUE(lobby_member_needs_files(true, false, 0, 1));
    EXPECT_FALSE(lobby_member_needs_files(true, true, 0, 1));
    EXPECT_FALSE(lobby_member_needs_files(true, false, 1, 1));
    EXPECT_FALSE(lobby_member_needs_files(false, false, 0, 1));
}

// The own row shows the dash even when a number is supplied. For others only a negative value
// does, since 0 is a real measurement and prints as "0 ms".
TEST(LobbyRules, latency_of_the_own_row_is_a_dash) {
    EXPECT_EQ(lobby_latency_text(true, 40), "\xE2\x80\x94");
    EXPECT_EQ(lobby_latency_text(false, -1), "\xE2\x80\x94");
    EXPECT_EQ(lobby_latency_text(false, 0), "0 ms");
    EXPECT_EQ(lobby_latency_text(false, 123), "123 ms");
}

// The card is in only when the first four flags are all set. The switch can be clicked by the
// card's owner or the host, and then only if the card is in or the switch is not allowed at
// present. That second case lets it be turned back on: a host can click it even with no card and
// nothing offered.
TEST(LobbyRules, p2_card_switch) {
    struct Case {
        bool allowed, capable, card, offered, own, host, in, clickable;
    } cases[] = {
        {true, true, true, true, false, false, true, false},   {true, true, true, true, true, false, true, true},
        {true, true, true, false, false, true, false, false},  {true, true, true, true, false, true, true, true},
        {false, true, true, true, false, true, false, true},   {false, true, true, true, true, false, false, true},
        {true, true, false, false, true, false, false, false}, {false, false, false, false, false, true, false, true},
        {true, false, false, false, false, true, false, false},
    };
    for (const Case& c : cases) {
        const LobbyCardSwitch s = lobby_p2_card_switch(c.allowed, c.capable, c.card, c.offered, c.own, c.host);
        EXPECT_EQ(s.in, c.in) << c.allowed << c.capable << c.card << c.offered << c.own << c.host;
        EXPECT_EQ(s.clickable, c.clickable) << c.allowed << c.capable << c.card << c.offered << c.own << c.host;
    }
}

TEST(LobbyRules, bios_notice) {
    // In guest_silent the third flag is set but the second is not, and the table treats that seat
    // as lacking the BIOS. A host with the second flag off is treated like one using OpenBIOS.
    const LobbyBiosSeat host_retail{true, true, true, false}, host_open{true, true, true, true},
        host_silent{true, false, false, false}, guest_retail{false, true, true, false},
        guest_none{false, true, false, false}, guest_silent{false, false, true, false};
    struct Case {
        LobbyBiosSeat a, b;
        const char* starts;  // null: no notice
        bool warn;
    } cases[] = {
        {guest_retail, guest_retail, nullptr, false},
        {host_open, guest_retail, "Host has selected OpenBIOS", false},
        {host_silent, guest_retail, "Host has selected OpenBIOS", false},
        {host_retail, guest_retail, "All users agree on proprietary BIOS SCPH1001.bin", false},
        {host_retail, guest_none, "1 or more users lacks proprietary BIOS", true},
        {host_retail, guest_silent, "1 or more users lacks proprietary BIOS", true},
    };
    for (const Case& c : cases) {
        const LobbyBiosSeat seats[2] = {c.a, c.b};
        const LobbyBiosNotice n = lobby_bios_notice(seats, 2);
        // Rows without a notice stop here, because building a std::string from a null pointer
        // below would be undefined. Two guests with no host among them give no notice.
        if (!c.starts) {
            EXPECT_EQ(n.text, nullptr);
            continue;
        }
        ASSERT_NE(n.text, nullptr) << c.starts;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test and the rest of the wording stays free.
        EXPECT_EQ(std::string(n.text).rfind(c.starts, 0), 0u) << n.text;
        EXPECT_NE(std::string(n.text).find("\nNote: Save states are not cross compatible"), std::string::npos);
        EXPECT_EQ(n.warn, c.warn) << c.starts;
    }
    // No seats at all is valid input, even with a null array.
    EXPECT_EQ(lobby_bios_notice(nullptr, 0).text, nullptr);
}

// The steps form one sequence: seen and open carry over from each to the next, so a step's result
// depends on its place in the list.
TEST(LobbyRules, files_prompt_reopens_only_when_the_list_grows) {
    std::string seen;
    bool open = false;
    struct Step {
        const char* key;
        bool user_closes;  // "Later" before this step
        bool open_after;
    } steps[] = {
        {"a/x;b/y;", false, true},  // two files appear: open
        {"a/x;b/y;", true, false},  // unchanged after Later: stays closed
        {"a/x;", false, false},     // one picked: shorter, keeps dismissed
        {"c/z;", false, false},     // same length, other files: keeps state
        {"c/z;d/w;", false, true},  // grew: open again
        {"a/x;", false, true},      // shrinks while open: stays open
        {"", false, false},         // empty: closes
        {"e/v;", false, true},
    };
    for (const Step& s : steps) {
        // "Later" clears only open and leaves seen alone. The same key then does not count as
        // growth and the prompt stays closed.
        if (s.user_closes) open = false;
        lobby_files_key_step(&seen, &open, s.key);
        EXPECT_EQ(open, s.open_after) << s.key;
        // The key is stored on every step, also while the prompt stays closed. That is why going
        // from "c/z;" to "c/z;d/w;" counts as growth although two files had been listed earlier.
        EXPECT_EQ(seen, s.key);
    }
}

TEST(LobbyRules, download_wording) {
    // Silence means success, and it takes both a true first argument and a code of 0. With false,
    // the same 0 reports a failure. Only -2 has a wording of its own.
    EXPECT_EQ(lobby_download_one_message(true, 0, "Pack"), "");
    EXPECT_EQ(lobby_download_one_message(true, -2, "Pack"), "Already downloading \xE2\x80\x94 let it finish, then get Pack.");
    EXPECT_EQ(lobby_download_one_message(true, 5, "Pack"), "Could not start the download for Pack.");
    EXPECT_EQ(lobby_download_one_message(false, 0, "Pack"), "Could not start the download for Pack.");
    EXPECT_EQ(lobby_download_all_message(true, 0), "");
    EXPECT_EQ(lobby_download_all_message(true, 1).rfind("The download did not start.", 0), 0u);
    EXPECT_EQ(lobby_download_all_message(false, 0).rfind("The download did not start.", 0), 0u);
    EXPECT_STREQ(lobby_download_all_label(1), "Download");
    EXPECT_STREQ(lobby_download_all_label(2), "Download All");
    // A progress of -2 wins over the note, and a note wins over "not installed". The built-in mark
    // is added after either a note or nothing. A null note must be accepted and reads as no note.
    struct Case {
        int32_t progress;
        const char* note;
        bool installed, built_in;
        const char* want;
    } cases[] = {
        {-2, "wrong image", false, false, "  \xE2\x80\x94 download failed"},
        {5, "wrong image", false, true, "  \xE2\x80\x94 wrong image  [built-in]"},
        {-1, "", true, false, ""},
        {-1, nullptr, false, false, "  \xE2\x80\x94 not installed"},
        {100, "", true, true, "  [built-in]"},
    };
    for (const Case& c : cases) EXPECT_EQ(lobby_plan_suffix(c.progress, c.note, c.installed, c.built_in), c.want);
    EXPECT_TRUE(lobby_note_names_image("targets another disc image"));
    EXPECT_FALSE(lobby_note_names_image("needs version 2"));
    // A null note is valid here as well and names no image.
    EXPECT_FALSE(lobby_note_names_image(nullptr));
}

}  // namespace
