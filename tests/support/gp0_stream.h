// GP0 word-stream builder for GPU tests: packs commands the way a guest
// display list would and feeds them to the GP0 port (or any word sink).
#pragma once
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace gp0 {

struct Vtx {
    int x, y;
};

// x in bits 0-10, y in bits 16-26 (signed 11-bit each).
uint32_t vertex(int x, int y);
// u in bits 0-7, v in 8-15, the CLUT or page field in 16-31.
uint32_t texcoord(int u, int v, uint16_t high = 0);
// CLUT field for a table at (x, y); x is a multiple of 16.
uint16_t clut(int x, int y);

class Stream {
public:
    Stream& word(uint32_t w);
    Stream& words(std::initializer_list<uint32_t> ws);

    Stream& nop();
    Stream& fill(uint32_t rgb, int x, int y, int w, int h);
    Stream& flat_triangle(uint32_t rgb, Vtx a, Vtx b, Vtx c, bool semi = false);
    Stream& flat_quad(uint32_t rgb, Vtx a, Vtx b, Vtx c, Vtx d, bool semi = false);
    Stream& shaded_quad(std::initializer_list<std::pair<uint32_t, Vtx>> corners);
    Stream& textured_quad(uint32_t rgb, Vtx a, Vtx b, Vtx c, Vtx d,
                          std::initializer_list<std::pair<int, int>> uv, uint16_t clut_field, uint16_t page);
    Stream& textured_triangle(uint32_t rgb, Vtx a, Vtx b, Vtx c,
                              std::initializer_list<std::pair<int, int>> uv, uint16_t clut_field,
                              uint16_t page);
    Stream& line(uint32_t rgb, Vtx a, Vtx b);
    Stream& flat_rect(uint32_t rgb, Vtx at, int w, int h);
    Stream& flat_sprite(uint8_t opcode, uint32_t rgb, Vtx at);  // 0x68, 0x70 or 0x78
    Stream& textured_rect(uint32_t rgb, Vtx at, int u, int v, uint16_t clut_field, int w, int h);
    // Command word and vertices; the terminator is appended when non-zero.
    Stream& mono_polyline(uint32_t rgb, std::initializer_list<Vtx> pts, uint32_t terminator = 0x55555555u);
    // (colour, vertex) pairs; the first colour goes into the command word.
    Stream& shaded_polyline(std::initializer_list<std::pair<uint32_t, Vtx>> pts,
                            uint32_t terminator = 0x55555555u);
    Stream& copy(int sx, int sy, int dx, int dy, int w, int h);
    // A0 header only; size fields as given (0 means the maximum).
    Stream& upload_header(int x, int y, int w, int h);
    // Header and pixels, two per word, low half first.
    Stream& upload(int x, int y, int w, int h, const std::vector<uint16_t>& pixels);
    Stream& read_header(int x, int y, int w, int h);

    Stream& texpage(uint32_t param);     // E1
    Stream& texture_window(uint32_t p);  // E2
    Stream& draw_area_top_left(int x, int y);
    Stream& draw_area_bottom_right(int x, int y);
    Stream& draw_offset(int x, int y);
    Stream& mask_bits(bool set, bool check);
    // E3/E4 over the whole VRAM and a zero offset.
    Stream& full_draw_area();

    const std::vector<uint32_t>& data() const { return words_; }
    void feed(void (*sink)(uint32_t)) const;
    // Feeds through the GP0 port.
    void send() const;

private:
    std::vector<uint32_t> words_;
};

// An ordering table in guest RAM: each stream is one node (an empty stream
// an empty node), placed from `base` on in order and chained to the next;
// answers the guest address of every node's header.
std::vector<uint32_t> place_linked_list(const std::vector<Stream>& nodes, uint32_t base);
// Sends the list at `first` through DMA channel 2 in linked-list mode, the
// real walker running to the list's end at once.
void send_linked_list(uint32_t first);

}  // namespace gp0
