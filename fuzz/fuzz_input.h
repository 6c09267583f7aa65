// A fuzz input read front to back as a target asks for it; once it runs out,
// every further byte reads as 0.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct Input {
    const uint8_t *data;
    size_t size;
    size_t pos;
    bool Empty() const { return pos >= size; }
    uint8_t Byte() { return pos < size ? data[pos++] : 0; }
    void Bytes(void *out, size_t n) {
        uint8_t *o = static_cast<uint8_t *>(out);
        for (size_t i = 0; i < n; ++i) {
            o[i] = Byte();
        }
    }
    // Four bytes, least significant first.
    int32_t Int32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) {
            v |= static_cast<uint32_t>(Byte()) << (8 * i);
        }
        return static_cast<int32_t>(v);
    }
};
