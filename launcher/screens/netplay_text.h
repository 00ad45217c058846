// Text that other players send (names, chat, room rows, server notices)
// made safe to draw: a fixed field is read only up to its last byte, and
// control characters, broken UTF-8 and the private-use code points that the
// emoji text reserves for its sprites (U+E000.. glyphs, U+F0000.. display
// codes) are removed, so a peer can neither break a line nor pose as one of
// our sprites. Draw the result as data ("%s" or TextUnformatted), never as
// a format. UI thread or any thread: no state.
#pragma once
#include <cstddef>

// Cleans a filled field in place: its last byte becomes the terminator,
// then the rules above apply. Returns the remaining length; a null field
// or size 0 gives 0.
size_t np_peer_field(char* field, size_t size);
template <size_t N>
size_t np_peer_field(char (&field)[N]) {
    return np_peer_field(field, N);
}

// The cleaned copy of a terminated text (null reads as empty) in at most
// cap - 1 bytes, cut before a character that does not fit. Returns its
// length; nothing is written when out is null or cap is 0.
size_t np_peer_text(const char* text, char* out, size_t cap);

// True for a code point that peer text loses.
bool np_peer_dropped(unsigned long cp);
